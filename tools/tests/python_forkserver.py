"""Runs the tests' Python commands in forks of one process that has imported
numpy and torch already (those imports cost more than most oracles' work).

    python_forkserver.py SOCKET

A client (python_client.c) sends one request per connection: its argv, cwd,
umask and environment, with its fds 0/1/2 attached (SCM_RIGHTS). The server
answers b"D" (decline: run the real interpreter yourself) or b"A" and, once
the run ends, b"S" and its raw wait status. Each run looks to the script like
`python3 <args>` started by the client. The server stays single-threaded,
since it forks.
"""

import os
import signal
import socket
import struct
import sys
import zipfile

# Fds inherited from whoever started the server are none of the runs'
# business (a run has the client's fds 0/1/2 only).
for _fd in os.listdir("/proc/self/fd"):
    if int(_fd) > 2:
        try:
            os.close(int(_fd))
        except OSError:
            pass

SERVER_PATH = list(sys.path)
SERVER_ENV = dict(os.environ)

import numpy  # noqa: E402,F401  (imported once for every run)

try:
    import torch  # noqa: F401
except ImportError:
    torch = None
try:
    import torchvision  # noqa: F401
except ImportError:
    pass

# Variables whose value was read when this process started (by Python, the
# C library, or the OpenMP and BLAS libraries); a client that sets another
# value needs a fresh interpreter.
FREE_PYTHON_VARIABLES = ("PYTHONPATH", "PYTHONDONTWRITEBYTECODE", "PYTHONUNBUFFERED")
STARTUP_PREFIXES = ("PYTHON", "LC_", "LD_", "OMP_", "GOMP_", "KMP_", "MKL_", "OPENBLAS_",
                    "TORCH_")
STARTUP_NAMES = ("LANG", "LANGUAGE", "HOME")


def _base_path():
    """sys.path without the server's folder and its PYTHONPATH entries."""
    own = [os.path.abspath(p) for p in SERVER_ENV.get("PYTHONPATH", "").split(":") if p != ""]
    if "PYTHONPATH" in SERVER_ENV and "" in SERVER_ENV["PYTHONPATH"].split(":"):
        own.append(os.getcwd())
    return [p for p in SERVER_PATH[1:] if p not in own]


BASE_PATH = _base_path()


def startup_variable(name):
    if name in FREE_PYTHON_VARIABLES:
        return False
    return name.startswith(STARTUP_PREFIXES) or name in STARTUP_NAMES


def parse_command(args):
    """(flags, kind, target, rest) of `python3 <args>`, or None if unsupported.

    kind is "script", "code" or "stdin" (target: sys.argv[0], "-" or "")."""
    flags = set()
    i = 0
    while i < len(args):
        arg = args[i]
        if arg == "--":
            i += 1
            break
        if not arg.startswith("-") or arg == "-":
            break
        for at, char in enumerate(arg[1:], 1):
            if char in "uB":
                flags.add(char)
            elif char == "c":
                code = arg[at + 1:]
                if code:
                    return flags, "code", code, args[i + 1:]
                if i + 1 >= len(args):
                    return None
                return flags, "code", args[i + 1], args[i + 2:]
            else:
                return None
        i += 1
    if i >= len(args):
        return flags, "stdin", "", []
    if args[i] == "-":
        return flags, "stdin", "-", args[i + 1:]
    return flags, "script", args[i], args[i + 1:]


def declined(request):
    """Why the client must run the real interpreter, or None."""
    argv, cwd, env = request["argv"], request["cwd"], request["env"]
    if os.path.realpath(argv[0]) != os.path.realpath(sys.executable):
        return "another interpreter"
    command = parse_command(argv[1:])
    if command is None:
        return "an option or form not emulated"
    for name in sorted(set(env) | set(SERVER_ENV)):
        if startup_variable(name) and env.get(name) != SERVER_ENV.get(name):
            return "another " + name
    _, kind, target, _ = command
    if kind == "stdin" and os.isatty(request["fds"][0]):
        return "the interactive prompt"
    script = os.path.join(cwd, target) if kind == "script" else None
    if script is not None and (not os.path.isfile(script) or zipfile.is_zipfile(script)):
        return "not a script file"  # folders, zip files and Python's own "can't open file"
    return None


def recv_request(conn):
    """The request, or None when the client went away."""
    fds = []
    data, anc, _, _ = conn.recvmsg(65536, socket.CMSG_SPACE(3 * struct.calcsize("i")))
    for level, kind, payload in anc:
        if level == socket.SOL_SOCKET and kind == socket.SCM_RIGHTS:
            count = len(payload) // struct.calcsize("i")
            fds.extend(struct.unpack("%di" % count, payload[:count * struct.calcsize("i")]))
    if len(data) < 4 or len(fds) != 3:
        return None
    size = struct.unpack("<I", data[:4])[0]
    while len(data) < 4 + size:
        more = conn.recv(65536)
        if not more:
            return None
        data += more
    fields = data[4:4 + size].split(b"\0")
    argc = int(fields[0])
    argv = [os.fsdecode(f) for f in fields[1:1 + argc]]
    cwd = os.fsdecode(fields[1 + argc])
    umask = int(fields[2 + argc])
    envc = int(fields[3 + argc])
    env = {}
    for entry in fields[4 + argc:4 + argc + envc]:
        name, _, value = os.fsdecode(entry).partition("=")
        env.setdefault(name, value)
    return {"argv": argv, "cwd": cwd, "umask": umask, "env": env, "fds": fds}


def make_stdio(fd, mode, name, unbuffered, encoding, errors):
    """A standard stream as Python's start-up makes it."""
    import io
    buffered = not unbuffered or fd == 0
    raw_or_buffer = io.open(fd, mode + "b", -1 if buffered else 0, closefd=False)
    raw = raw_or_buffer.raw if buffered else raw_or_buffer
    raw.name = name
    line_buffering = buffered and (os.isatty(fd) or fd == 2)
    stream = io.TextIOWrapper(raw_or_buffer, encoding, errors, "\n", line_buffering,
                              not buffered)
    stream.mode = mode
    return stream


def own_frames_dropped(tb):
    here = own_frames_dropped.__code__.co_filename
    while tb is not None and tb.tb_frame.f_code.co_filename == here:
        tb = tb.tb_next
    return tb


def exit_status(code):
    """The process's exit status for SystemExit(code), as Python maps it."""
    if code is None:
        return 0
    if isinstance(code, int):
        return code & 0xFF
    try:
        sys.stderr.write(str(code) + "\n")
    except Exception:
        pass
    return 1


def run(request, conn, listener):
    """The run itself (in its own process): never returns."""
    status = 1
    try:
        listener.close()
        conn.close()
        os.setpgid(0, 0)
        for sig in (signal.SIGCHLD, signal.SIGTERM, signal.SIGHUP):
            signal.signal(sig, signal.SIG_DFL)
        for target, fd in enumerate(request["fds"]):
            os.dup2(fd, target)
        for fd in request["fds"]:
            if fd > 2:
                os.close(fd)
        os.umask(request["umask"])
        os.chdir(request["cwd"])
        env = request["env"]
        os.environ.clear()
        os.environ.update(env)
        import time
        time.tzset()
        flags, kind, target, rest = parse_command(request["argv"][1:])
        unbuffered = "u" in flags or env.get("PYTHONUNBUFFERED", "") != ""
        if "B" in flags or env.get("PYTHONDONTWRITEBYTECODE", "") != "":
            sys.dont_write_bytecode = True
        old = (sys.stdin, sys.stdout, sys.stderr)
        streams = [make_stdio(fd, mode, name, unbuffered, s.encoding, s.errors)
                   for fd, mode, name, s in ((0, "r", "<stdin>", old[0]), (1, "w", "<stdout>", old[1]),
                                             (2, "w", "<stderr>", old[2]))]
        sys.stdin, sys.stdout, sys.stderr = streams
        sys.__stdin__, sys.__stdout__, sys.__stderr__ = streams
        run._old_streams = old  # kept: their fds now belong to the client

        import types
        import importlib.machinery
        main = types.ModuleType("__main__")
        main.__dict__.update({"__annotations__": {}, "__builtins__": __builtins__,
                              "__package__": None, "__spec__": None})
        path0 = ""
        if kind == "script":
            path = os.path.abspath(target)
            path0 = os.path.dirname(os.path.realpath(target))
            with open(path, "rb") as f:
                source = f.read()
            filename = path
            main.__file__ = path
            main.__cached__ = None
            main.__loader__ = importlib.machinery.SourceFileLoader("__main__", path)
            sys.argv = [target] + rest
        elif kind == "code":
            source, filename = target, "<string>"
            main.__loader__ = importlib.machinery.BuiltinImporter
            sys.argv = ["-c"] + rest
        else:
            source, filename = os.fdopen(0, "rb", closefd=False).read(), "<stdin>"
            main.__file__ = "<stdin>"
            main.__loader__ = importlib.machinery.BuiltinImporter
            sys.argv = [target] + rest
        sys.orig_argv = [sys.executable] + request["argv"][1:]
        extra = []
        if "PYTHONPATH" in env:
            extra = [os.path.abspath(p) for p in env["PYTHONPATH"].split(":")]
        sys.path[:] = [path0] + extra + BASE_PATH
        server_modules = set(sys.modules)
        sys.modules["__main__"] = main
        sys.path_importer_cache.clear()
        import importlib
        importlib.invalidate_caches()
        import random
        random.seed()
        numpy.random.seed()

        try:
            code = compile(source, filename, "exec", dont_inherit=True)
            exec(code, main.__dict__)
            status = 0
        except SystemExit as e:
            status = exit_status(e.code)
        except BaseException as e:
            e.__traceback__ = own_frames_dropped(e.__traceback__)
            sys.excepthook(type(e), e, e.__traceback__)
            if isinstance(e, KeyboardInterrupt):
                status = -signal.SIGINT
            else:
                status = 1
        status = finish(status, server_modules)
    except BaseException:
        try:
            import traceback
            traceback.print_exc()
        except BaseException:
            pass
    os._exit(status)


def flush_std(status):
    """Flushes sys.stdout and sys.stderr: 120 if that fails, stdout's error reported."""
    for stream in (sys.stdout, sys.stderr):
        try:
            if stream is None or stream.closed:
                continue
            stream.flush()
        except Exception as e:
            status = 120
            if stream is sys.stdout:
                import traceback
                try:
                    sys.stderr.write("Exception ignored in: %r\n" % (stream,) +
                                     "".join(traceback.format_exception_only(type(e), e)))
                    sys.stderr.flush()
                except Exception:
                    pass
    return status


def clear_module(module):
    """Python's clearing of a module's globals at exit (single-underscore names first)."""
    names = module.__dict__
    for first in (True, False):
        for name in list(names):
            if name != "__builtins__" and (not first or (name[:1] == "_" and name[1:2] != "_")):
                names[name] = None


def finish(status, server_modules):
    """Python's own shutdown: threads joined, atexit handlers, streams flushed,
    then the script's modules cleared (files it left open are flushed then)."""
    import threading
    import atexit
    import gc
    try:
        threading._shutdown()
    except BaseException:
        pass
    try:
        atexit._run_exitfuncs()
    except SystemExit as e:
        status = exit_status(e.code)
    status = flush_std(status)
    try:
        clear_module(sys.modules["__main__"])
        for name in reversed([n for n in list(sys.modules) if n not in server_modules]):
            module = sys.modules.get(name)
            if module is not None and hasattr(module, "__dict__"):
                clear_module(module)
        gc.collect()
    except BaseException:
        pass
    status = flush_std(status)
    if status == -signal.SIGINT:
        signal.signal(signal.SIGINT, signal.SIG_DFL)
        os.kill(os.getpid(), signal.SIGINT)
        status = 130
    return status


def handle(conn, listener):
    """One connection (in its own process): never returns."""
    status = 0
    try:
        request = recv_request(conn)
        if request is None:
            os._exit(0)
        # One line per request in the server's log (its own stdout).
        why = declined(request)
        verdict = "run" if why is None else "declined (%s)" % why
        os.write(1, ("%s %r\n" % (verdict, request["argv"][1:])).encode())
        if why is not None:
            conn.sendall(b"D")
            os._exit(0)
        conn.sendall(b"A")
        pid = os.fork()
        if pid == 0:
            run(request, conn, listener)
        for fd in request["fds"]:
            os.close(fd)
        listener.close()
        import select
        pidfd = os.pidfd_open(pid)
        poller = select.poll()
        poller.register(pidfd, select.POLLIN)
        poller.register(conn.fileno(), select.POLLIN | select.POLLHUP)
        while True:
            ready = [fd for fd, _ in poller.poll()]
            if pidfd in ready:
                break
            if conn.fileno() in ready:
                # The client is gone (a test's timeout killed it): so is the run.
                for target in (-pid, pid):
                    try:
                        os.kill(target, signal.SIGKILL)
                    except OSError:
                        pass
                os.waitpid(pid, 0)
                os._exit(0)
        _, wait_status = os.waitpid(pid, 0)
        conn.sendall(b"S" + struct.pack("<i", wait_status))
    except BaseException:
        status = 1
    os._exit(status)


def reap(*_):
    try:
        while os.waitpid(-1, os.WNOHANG)[0] > 0:
            pass
    except ChildProcessError:
        pass


def main():
    path = sys.argv[1]
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    # What the imports made is left out of every run's collections (a run's
    # exit collects its garbage, which would otherwise walk all of torch).
    import gc
    gc.collect()
    gc.freeze()
    # The handlers are in place before the server shows that it is up: a
    # stop asked for as soon as the socket appears is never lost.
    signal.signal(signal.SIGCHLD, reap)
    # Ends at once: an exception raised from a handler can be lost (one
    # that lands in a finaliser is only reported), leaving the server up.
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    sys.stdout.flush()
    sys.stderr.flush()
    # Bound under another name and renamed once listening: the socket's
    # name shows that the server is up.
    listener.bind(path + ".new")
    listener.listen(128)
    os.rename(path + ".new", path)
    while True:
        try:
            conn, _ = listener.accept()
        except OSError:  # out of fds for a moment: the client runs Python itself
            import time
            time.sleep(0.1)
            continue
        try:
            pid = os.fork()
        except OSError:
            pid = -1  # closed unanswered: the client runs Python itself
        if pid == 0:
            signal.signal(signal.SIGCHLD, signal.SIG_DFL)
            handle(conn, listener)
        conn.close()


if __name__ == "__main__":
    main()
