"""The run of a dump with loops (ENTER layers) for layer_interpreter.py.

A TensorFlow v1 loop arrives as ENTER, MERGE, SWITCH and pass-through
layers; the MERGE of a loop names its back edge (the NextIteration's output)
before the layer that computes it. Such a dump cannot run in layer order, so
it runs as a data-flow graph the way TensorFlow's executor runs the frames:
every value carries a tag, a tuple with one iteration number per enclosing
loop (() outside any loop).
- ENTER moves its input from tag t to t + (0,); with is_constant set
  (enter_param: int is_constant @0) the value is seen by every iteration.
- MERGE runs as soon as one input is live at its tag, and is dead when every
  input is dead; a constant input (the base folds a constant that enters a
  loop or a branch) is taken only when no other input is live. The MERGE of
  a loop takes its entering input at iteration 0 and its back edge after.
- SWITCH (data, predicate) gives (data, dead) for a false predicate and
  (dead, data) for a true one.
- The layer that makes a MERGE input listed after the MERGE is the loop's
  NextIteration: it moves its input from t + (i,) to t + (i + 1,). A layer
  that reads output 0 of a SWITCH whose data comes from such a MERGE is the
  loop's Exit: it moves its input from t + (i,) to t.
- Every other layer runs its evaluator once per tag at which all its inputs
  are known; a dead input makes all its outputs dead. A dead NextIteration or
  Exit passes nothing on.
The constants and fed inputs, and what layers make from them alone, are
seen at every tag.
"""

import numpy as np

DEAD = object()
_MISSING = object()
# A loop that runs this many iterations is taken as one that never ends.
MAX_ITERATIONS = 100000


class FrameError(Exception):
    pass


def has_frames(layers):
    return any(layer.type_name == "QYNET_ENTER" for layer in layers)


def _roles(layers):
    """(NextIteration layer ids, Exit layer ids, back-edge names, loop MERGE
    output -> predicate of its loop's SWITCH) found from the structure."""
    made_by = {}
    for index, layer in enumerate(layers):
        for name in layer.outputs:
            made_by[name] = index
    next_iterations = set()
    loop_merges = set()
    back_edges = set()
    for index, layer in enumerate(layers):
        if layer.type_name != "QYNET_MERGE":
            continue
        for name in layer.inputs:
            if made_by.get(name, -1) > index:
                next_iterations.add(made_by[name])
                back_edges.add(name)
                loop_merges.add(layer.outputs[0])
    leaving = set()  # false outputs of the loops' SWITCH layers
    loop_of = {}
    for layer in layers:
        if layer.type_name == "QYNET_SWITCH" and layer.inputs[0] in loop_merges:
            leaving.add(layer.outputs[0])
            loop_of[layer.inputs[0]] = layer.inputs[1]
    exits = {index for index, layer in enumerate(layers)
             if layer.type_name not in ("QYNET_MERGE", "QYNET_SWITCH")
             and len(layer.inputs) == 1 and layer.inputs[0] in leaving}
    return next_iterations, exits, back_edges, loop_of


def run(layers, values, apply):
    """Runs `layers` over the global `values` ({name: array}: constants and
    inputs); apply(layer, ins) evaluates one layer and returns its outputs.
    Returns the global values together with every value computed outside
    any loop."""
    next_iterations, exits, back_edges, loop_of = _roles(layers)
    # The tags at which each loop (by its predicate) starts an iteration 0
    # from a value entering it. A loop MERGE whose entering value is a
    # constant starts at those tags; when no MERGE of its loop has an
    # entering value of its own, the loop is an outermost one, at (0,).
    starts = {}
    entered = set()
    entering = {n for layer in layers if layer.type_name == "QYNET_ENTER" for n in layer.outputs}
    for layer in layers:
        if layer.type_name == "QYNET_MERGE" and layer.outputs[0] in loop_of:
            if any(n in entering for n in layer.inputs):
                entered.add(loop_of[layer.outputs[0]])
    tagged = {}  # name -> {tag: value or DEAD}
    invariant = {}  # constant ENTER output -> {tag of the ENTER's input: value}
    frames = set()  # tags of the iterations that exist

    def lookup(name, tag):
        if name in values:
            return values[name]
        found = tagged.get(name, {}).get(tag, _MISSING)
        if found is _MISSING and tag and name in invariant:
            found = invariant[name].get(tag[:-1], _MISSING)
        return found

    def candidate_tags(layer):
        tags = set()
        known = False
        for name in layer.inputs:
            if name in values:
                continue
            known = True
            tags.update(tagged.get(name, {}))
            for outer in invariant.get(name, {}):
                tags.update(t for t in frames if t[:-1] == outer)
        loop = loop_of.get(layer.outputs[0]) if layer.type_name == "QYNET_MERGE" else None
        if loop is not None:
            tags.update(starts.get(loop, ()) if loop in entered else [(0,)])
            known = True
        return sorted(tags) if known else [()]

    def put(name, tag, value):
        tagged.setdefault(name, {})[tag] = value

    def fire(index, layer, tag):
        ins = [lookup(name, tag) for name in layer.inputs]
        if layer.type_name == "QYNET_MERGE":
            pairs = list(zip(layer.inputs, ins))
            back = [n in back_edges for n in layer.inputs]
            if any(back):
                # A loop's MERGE: entering at iteration 0, the back edge after.
                if not tag:
                    raise FrameError("%r runs outside any loop" % (layer,))
                pairs = [p for p, b in zip(pairs, back) if b == (tag[-1] > 0)]
            live = [v for n, v in pairs
                    if n not in values and v is not _MISSING and v is not DEAD]
            if live:
                put(layer.outputs[0], tag, live[0])
                if any(back) and tag[-1] == 0:
                    starts.setdefault(loop_of.get(layer.outputs[0]), set()).add(tag)
                return True
            if any(v is _MISSING for _, v in pairs):
                return False
            constant = [v for n, v in pairs if n in values]
            put(layer.outputs[0], tag, constant[0] if constant else DEAD)
            return True
        if any(v is _MISSING for v in ins):
            return False
        dead = any(v is DEAD for v in ins)
        if layer.type_name == "QYNET_ENTER":
            inner = tag + (0,)
            frames.add(inner)
            if layer.u("i")[0]:
                invariant.setdefault(layer.outputs[0], {})[tag] = ins[0]
            else:
                put(layer.outputs[0], inner, ins[0])
            return True
        if index in next_iterations or index in exits:
            if not tag:
                raise FrameError("%r runs outside any loop" % (layer,))
            if dead:
                return True
            if index in exits:
                put(layer.outputs[0], tag[:-1], apply(layer, ins)[0])
                return True
            if tag[-1] + 1 >= MAX_ITERATIONS:
                raise FrameError("%r: the loop does not end after %d iterations" %
                                 (layer, MAX_ITERATIONS))
            later = tag[:-1] + (tag[-1] + 1,)
            frames.add(later)
            put(layer.outputs[0], later, apply(layer, ins)[0])
            return True
        if dead:
            for name in layer.outputs:
                put(name, tag, DEAD)
            return True
        if layer.type_name == "QYNET_SWITCH":
            taken = bool(np.asarray(ins[1]).ravel()[0])
            put(layer.outputs[0], tag, DEAD if taken else ins[0])
            put(layer.outputs[1], tag, ins[0] if taken else DEAD)
            return True
        outs = apply(layer, ins)
        if not tag and all(n in values for n in layer.inputs):
            # Made from constants only (a folded constant's layers): seen at
            # every tag like the constants.
            values.update(zip(layer.outputs, outs))
            return True
        for name, v in zip(layer.outputs, outs):
            put(name, tag, v)
        return True

    fired = set()
    progress = True
    while progress:
        progress = False
        for index, layer in enumerate(layers):
            for tag in candidate_tags(layer):
                if (index, tag) not in fired and fire(index, layer, tag):
                    fired.add((index, tag))
                    progress = True
    ran = {index for index, _ in fired}
    for index, layer in enumerate(layers):
        if index not in ran:
            missing = [n for n in layer.inputs if lookup(n, ()) is _MISSING]
            raise FrameError("%r never ran: it reads %s, which nothing computed at its tags" %
                             (layer, missing))
    out = dict(values)
    for name, by_tag in tagged.items():
        v = by_tag.get((), _MISSING)
        if v is not _MISSING and v is not DEAD:
            out[name] = v
    return out
