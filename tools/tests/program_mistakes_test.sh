#!/usr/bin/env bash
# The programs' answers to a user's common mistakes: each ends with a failing
# status and, as its last line, the line that names what to fix (the flag,
# the expected form, the valid values); --help answers 0 and --version prints
# the project's version in every program.
#   program_mistakes_test.sh BIN_DIR VERSION PYTHON PROGRAMS
# PROGRAMS is the comma list of the programs this build has; rows of others
# are left out.
set -uo pipefail
bin=$(cd "$1" && pwd) version=$2 python=$3 programs=",$4,"
source_dir=$PWD
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# What the programs leave in the temporary folder (glog's files) goes with it.
export TMPDIR=$work QYNETP_LOG_LEVEL=1
cd "$work" || exit 1
touch a_file
mkdir empty_folder
mkfifo a_fifo
if [[ $programs == *,qynetp,* ]]; then
  "$python" "$source_dir/qynetp/tools/make_traced_model.py" --arch conv_pool --size 32 \
    --out net.pt >/dev/null || { echo "cannot make the traced model"; exit 1; }
fi

failed=0 ran=0
# One row: program, expected status, what the last line holds, arguments.
# With match=any the text may stand on any line (a help text's flag).
match=last
row() {
  local program=$1 status=$2 want=$3
  shift 3
  [[ $programs == *,$program,* ]] || return 0
  ran=$((ran + 1))
  local out rc last
  # Bounded: a program that waits (on a FIFO, a helper) fails its row.
  out=$(timeout 60 "$bin/$program" "$@" </dev/null 2>&1)
  rc=$?
  last=$(printf '%s\n' "$out" | sed '/^$/d' | tail -n 1)
  [[ $match == last ]] || last=$(printf '%s\n' "$out" | grep -F -- "$want" | head -n 1)
  if [[ $rc != "$status" || $last != *"$want"* ]]; then
    failed=$((failed + 1))
    echo "FAIL: $program $* -> status $rc (want $status), last line:"
    echo "  $last"
    echo "  (want it to hold: $want)"
  fi
}

# The mistakes.
row qynetp 255 'Input names number does not match shapes number. The model has 1 input(s) (x.1) and --shapes="1,3,32,32" holds no shape in brackets; give one bracketed shape per input, e.g. --shapes="[1,3,224,224]".' \
  --model=net.pt --shapes=1,3,32,32 --target=QY7104X --outdir=o
row qynetp 255 'The model has 1 input(s) (x.1) and --shapes gives 2 shape(s); give one bracketed shape per input' \
  --model=net.pt '--shapes=[1,3,32,32],[1,3]' --target=QY7104X --outdir=o
row qynetp 255 'compile for the QY7104X (--target=QY7104X)' \
  --model=net.pt '--shapes=[1,3,32,32]' --outdir=o
row qynetp 255 'the net'"'"'s input x.1 has the shape [1, 3, 32] that --shapes or --input_folder gave: check its rank and sizes' \
  --model=net.pt '--shapes=[1,3,32]' --target=QY7104X --outdir=o
# Every flag parsed whole, refused before any work with one line naming it.
row qynetp 255 "--input_folder=$work/none: No such file or directory" \
  --model=net.pt '--shapes=[1,3,32,32]' --target=QY7104X --outdir=o --input_folder="$work/none"
row qynetp 255 "--input_folder=$work/a_file is not a folder" \
  --model=net.pt '--shapes=[1,3,32,32]' --target=QY7104X --outdir=o --input_folder="$work/a_file"
row qynetp 255 "--input_folder=$work/empty_folder holds no input0.npy for input 0 (x.1): give one file per input" \
  --model=net.pt '--shapes=[1,3,32,32]' --target=QY7104X --outdir=o --input_folder="$work/empty_folder"
row qynetp 255 '--shapes="[1,3,32,32]]" holds "]" outside its bracketed groups' \
  --model=net.pt '--shapes=[1,3,32,32]]' --target=QY7104X --outdir=o
row qynetp 255 '--shapes="[1,3,32,32] x" holds "x" outside its bracketed groups' \
  --model=net.pt '--shapes=[1,3,32,32] x' --target=QY7104X --outdir=o
row qynetp 255 '--descs="junk" holds "junk" outside its bracketed groups' \
  --model=net.pt '--shapes=[1,3,32,32]' --target=QY7104X --outdir=o --descs=junk
row qynetp 255 '--opt=7: the optimization level is 1 or 2' \
  --model=net.pt '--shapes=[1,3,32,32]' --target=QY7104X --outdir=o --opt=7
row qynetp 255 'unexpected argument extra: every setting is a --flag=value' \
  --model=net.pt '--shapes=[1,3,32,32]' --target=QY7104X --outdir=o extra
row qynetp 255 '--shapes asks for more memory than this machine has: the input values need 120000000000 bytes (input x.1 [1,3,100000,100000]' \
  --model=net.pt '--shapes=[1,3,100000,100000]' --target=QY7104X --outdir=o
for program in qynetp qynett qypaddle; do
  row $program 255 "--model=a_fifo is a FIFO, not a model file or folder" \
    --model=a_fifo '--shapes=[1,3,32,32]' --target=QY7104X --outdir=o
  row $program 255 '--opt=0: the optimization level is 1 or 2' \
    --model="$work" '--shapes=[1,3,32,32]' --target=QY7104X --outdir=o --opt=0
  row $program 255 'unexpected argument more: every setting is a --flag=value' \
    --model="$work" '--shapes=[1,3,32,32]' --target=QY7104X --outdir=o more
  row $program 255 '--shapes="[1,3,32,32]]" holds "]" outside its bracketed groups' \
    --model="$work" '--shapes=[1,3,32,32]]' --target=QY7104X --outdir=o
  row $program 255 "--input_folder=$work/a_file is not a folder" \
    --model="$work" '--shapes=[1,3,32,32]' --target=QY7104X --outdir=o --input_folder="$work/a_file"
done
row qynetu 255 '--opt=7: the optimization level is 1 or 2' --model=m.prototxt --opt=7
row qynetu 255 'unexpected argument extra: every setting is a --flag=value' --model=m.prototxt extra
row qynetu 255 "--input_folder=$work/none: No such file or directory" \
  --model=m.prototxt --input_folder="$work/none"
row qynetu 255 '--model=a_fifo is a FIFO, not a model file or folder' --model=a_fifo
# qynetd reads its model on after a refused option: the line stands before.
match=any row qynetd 255 'unexpected argument extra: every setting is an option' \
  --model m.cfg --weight m.weights extra
row qypaddle 255 "can't open $work/a_file: not a folder; --model names the folder of the inference model" \
  --model="$work/a_file" '--shapes=[1,3,224,224]' --target=QY7104X --outdir=o
row qypaddle 255 "can't open $work/none: --model names the folder of the inference model" \
  --model="$work/none" '--shapes=[1,3,224,224]' --target=QY7104X --outdir=o
row calibrator 2 'calibrator: give one command after the flags: graph_transform, quantize or release'
row calibrator 2 'calibrator: give one command after the flags' quantize release
row qy_convnet_check 2 'qy_convnet_check: --net must be reduced, full, quant or yolo'
match=any row qynetu 0 '-target              :Set the name of the chip.Option: QY7104 (also QY7104X, QY7102, QY5180, Corvid2). default: QY7104' --help
for program in qynetp qynett qypaddle qynetd qynetc qynetu tensor_dumper qy_convnet_check \
    qypaddle_list_ops qynetu_list_ops; do
  row "$program" 0 "$program version $version" --version
done
# The libjfw programs keep their own version text before the project's.
row calibrator 0 "calibrator version jfw_VERSION $version" --version
row jmodel2text 0 "jmodel2text version jfw_VERSION $version" --version
# Help: status 0 in every program, its usage or flags on the last line.
for program in qynetp qynett qypaddle qynetd qynetc qynetu calibrator jmodel2text tensor_dumper \
    qy_convnet_check qypaddle_list_ops qynetu_list_ops; do
  row "$program" 0 '' --help
done
# The op list of the PaddlePaddle program needs no model.
row qypaddle 0 'yolo_box' --mode=4

echo "$((ran - failed)) passed, $failed failed"
[[ $ran -gt 0 && $failed == 0 ]]
