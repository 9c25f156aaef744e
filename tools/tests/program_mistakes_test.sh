#!/usr/bin/env bash
# The programs' answers to a user's common mistakes: each ends with a failing
# status and, as its last line, the line that names what to fix (the flag,
# the expected form, the valid values); --help answers 0 and --version prints
# the project's version in every program.
#   program_mistakes_test.sh BIN_DIR VERSION PYTHON PROGRAMS [PADDLE_PYTHON]
# PROGRAMS is the comma list of the programs this build has; rows of others
# are left out. PADDLE_PYTHON, the PaddlePaddle venv's interpreter, makes
# the Paddle model of the rows that need one.
set -uo pipefail
bin=$(cd "$1" && pwd) version=$2 python=$3 programs=",$4," paddle_python=${5:-}
source_dir=$PWD
# Without its own folder the rows would write into the source tree.
work=$(mktemp -d) && [ -d "$work" ] || { echo "cannot make a scratch folder"; exit 1; }
trap 'rm -rf "$work"' EXIT
# What the programs leave in the temporary folder (glog's files) goes with it.
export TMPDIR=$work QYNETP_LOG_LEVEL=1
cd "$work" || exit 1
touch a_file empty.pt empty.prototxt empty.fp32jmodel
mkdir empty_folder
mkfifo a_fifo
if [[ $programs == *,qynetp,* ]]; then
  "$python" "$source_dir/qynetp/tools/make_traced_model.py" --arch conv_pool --size 32 \
    --out net.pt >/dev/null || { echo "cannot make the traced model"; exit 1; }
fi
# Files of every front end, to be given to the wrong one: a TensorFlow graph,
# an ONNX model's head (ir_version 7, producer "pytorch"), a Darknet network
# and its weights, and a float jmodel (text and binary) with its 8-bit one.
# (the fuzzing seed's first byte is the fuzzer's own)
tail -c +2 "$source_dir/qynett/fuzz/seeds/conv_net.pb" >graph.pb
printf '\x08\x07\x12\x07pytorch\x1a\x031.0' >net.onnx
cp "$source_dir/qynetd/fuzz/seeds/pools.cfg" net.cfg
"$python" "$source_dir/qynetd/tools/make_darknet_weights.py" net.cfg net.weights >/dev/null ||
  { echo "cannot make the Darknet weights"; exit 1; }
if [[ $programs == *,qynetp,* && $programs == *,calibrator,* ]]; then
  "$bin/qynetp" --model=net.pt '--shapes=[1,3,32,32]' --target=QY7104X --mode=1 --outdir=fj \
    >/dev/null 2>&1 || { echo "cannot save the float jmodel"; exit 1; }
  cp fj/pytorch_model_qynetp.prototxt fp.prototxt
  cp fj/pytorch_model_qynetp.fp32jmodel fp.fp32jmodel
  "$bin/calibrator" --model=fp.prototxt --weights=fp.fp32jmodel quantize >/dev/null 2>&1 ||
    { echo "cannot quantize the float jmodel"; exit 1; }
  # Nets whose first layer is no convolution: an element-wise product and
  # a full sum, each saved as a float jmodel.
  "$python" -c "
import torch
class Product(torch.nn.Module):
    def forward(self, x): return x * 2.0
class Sum(torch.nn.Module):
    def forward(self, x): return x.sum()
for name, net in (('product', Product()), ('sum', Sum())):
    torch.jit.trace(net, torch.randn(1, 3, 8, 8)).save(name + '.pt')
" || { echo "cannot make the product and sum nets"; exit 1; }
  for n in product sum; do
    "$bin/qynetp" --model=$n.pt '--shapes=[1,3,8,8]' --target=QY7104X --mode=1 --outdir=fj_$n \
      >/dev/null 2>&1 || { echo "cannot save the float jmodel of $n"; exit 1; }
    cp fj_$n/pytorch_model_qynetp.prototxt $n.prototxt
    cp fj_$n/pytorch_model_qynetp.fp32jmodel $n.fp32jmodel
  done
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
  # Neither a trace nor a file's raw bytes reach the terminal, and a
  # mistake's last line is not a bare check of the code.
  local noise=
  if printf '%s\n' "$out" | grep -q -e 'Check failure stack trace' -e '^    @ '; then
    noise="a stack trace"
  elif printf '%s' "$out" | LC_ALL=C grep -q -P '[\x00-\x08\x0b\x0c\x0e-\x1a\x1c-\x1f\x7f]'; then
    noise="raw bytes"
  elif [[ $status != 0 && $last == *"Check failed"* && $want != *"Check failed"* ]]; then
    noise="a check's line"
  fi
  if [[ $rc != "$status" || $last != *"$want"* || -n $noise ]]; then
    [[ -z $noise ]] || echo "FAIL: $program $* printed $noise"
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
row qynetp 255 'the net'"'"'s input x.1 has the shape [1, 3, 32] that --shapes or --input_folder gave: check its rank (3) and sizes' \
  --model=net.pt '--shapes=[1,3,32]' --target=QY7104X --outdir=o
# The same on a net whose first node is no convolution: the node's kind
# begins the line, not its source line.
if [[ $programs == *,qynetp,* ]]; then
  "$python" -c "
import torch
fc = torch.nn.Linear(8, 4)
torch.jit.trace(torch.nn.Sequential(fc, torch.nn.ReLU()).eval(), torch.randn(2, 8)).save('lin.pt')"
fi
row qynetp 255 'node aten::linear: ' --model=lin.pt '--shapes=[2,8,1]' --target=QY7104X --outdir=o
row qynetp 255 'the shape [2, 8, 1] that --shapes or --input_folder gave: check its rank (3) and sizes' \
  --model=lin.pt '--shapes=[2,8,1]' --target=QY7104X --outdir=o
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
# A blank after "--shapes=" leaves the shape standing alone.
row qynetp 255 'unexpected argument [1,3,32,32]: --shapes is empty and [1,3,32,32] stands apart from it (a blank after the = ends the flag): write --shapes="[1,3,32,32]"' \
  --model=net.pt --shapes= '[1,3,32,32]' --target=QY7104X --outdir=o
row qynetu 255 'unexpected argument [0,uint8,0,255]: --descs is empty and [0,uint8,0,255] stands apart from it' \
  --model=m.prototxt '--shapes=[1,3,32,32]' --descs= '[0,uint8,0,255]'
# A blank inside an unquoted value cuts it: the rest is tied to its flag.
row qynetp 255 'unexpected argument 3,: a blank cut --shapes=[1, and 3, stands apart from it: write --shapes="[1, 3, 32, 32]" (quoted, or without blanks)' \
  --model=net.pt '--shapes=[1,' '3,' '32,' '32]' --target=QY7104X --outdir=o
row qynetp 255 'unexpected argument [1,3,8,8]: a blank cut --shapes=[1,3,32,32], and [1,3,8,8] stands apart from it: write --shapes="[1,3,32,32], [1,3,8,8]" (quoted, or without blanks)' \
  --model=net.pt '--shapes=[1,3,32,32],' '[1,3,8,8]' --target=QY7104X --outdir=o
row qynetu 255 'unexpected argument uint8,: a blank cut --descs=[0, and uint8, stands apart from it: write --descs="[0, uint8, 0, 255]" (quoted, or without blanks)' \
  --model=m.prototxt '--shapes=[1,3,32,32]' '--descs=[0,' 'uint8,' '0,' '255]'
row qynetp 255 "Check failed: onames_left.empty() output nope is not produced by any node of the net: --output_names takes the names of the net's values (its outputs: 18), or leave it out for the net's outputs" \
  --model=net.pt '--shapes=[1,3,32,32]' --target=QY7104X --outdir=o --output_names=nope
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
row qynetu 255 '--shapes="[1,3,32,32] x" holds "x" outside its bracketed groups' \
  --model=m.prototxt '--shapes=[1,3,32,32] x'
row qynetu 255 '--shapes="1,3,32,32" holds "1,3,32,32" outside its bracketed groups' \
  --model=m.prototxt --shapes=1,3,32,32
row qynetu 255 'Invalid dimension "32.5" in [1,3,32.5,32]: --shapes takes whole numbers of at least 1, one bracketed shape per input' \
  --model=m.prototxt '--shapes=[1,3,32.5,32]'
row qynetu 255 'Invalid dimension "3 2" in [1,3 2,32]: --shapes takes whole numbers of at least 1' \
  --model=m.prototxt '--shapes=[1,3 2,32]'
row qynetu 255 'Invalid dimension "0" in [1,3,0,32]: --shapes takes whole numbers of at least 1' \
  --model=m.prototxt '--shapes=[1,3,0,32]'
row qynetu 255 'Invalid dimension "-3" in [1,-3,32,32]: --shapes takes whole numbers of at least 1' \
  --model=m.prototxt '--shapes=[1,-3,32,32]'
row qynetu 255 '--shapes="[1,3,32,32" opens a bracket it does not close' \
  --model=m.prototxt '--shapes=[1,3,32,32'
row qynetu 255 '--descs="junk" holds "junk" outside its bracketed groups' --model=m.prototxt --descs=junk
row qynetu 255 '--descs="[0,int8,0,5]junk" holds "junk" outside its bracketed groups' \
  --model=m.prototxt '--descs=[0,int8,0,5]junk'
row qynetu 255 '--descs="[0,int8,0,5],[1,int8" opens a bracket it does not close' \
  --model=m.prototxt '--descs=[0,int8,0,5],[1,int8'
# A group's contents too, before the model is read (there is none here).
for bad in '[0,float]|[0,float]: "float" is no data type of a description; give each description as [index, type]' \
  '[x,int8]|[x,int8]: "x" is no input index; give each' '[-1,int8]|[-1,int8]: "-1" is no input index' \
  '[0,int8,a,5]|[0,int8,a,5]: "a" is no finite bound' \
  '[0,fp32,-inf,1]|[0,fp32,-inf,1]: "-inf" is no finite bound' \
  '[0,uint8,9,1]|[0,uint8,9,1]: the low bound is above the high one' \
  '[0,int8,1]|[0,int8,1] gives one bound of two' '[0,int8,1,2,3]|[0,int8,1,2,3] holds 5 item(s)' \
  '[1,int8][1,uint8]|[1,uint8]: input 1 is described twice'; do
  row qynetu 255 "--descs=\"${bad%%|*}\": ${bad#*|}" --model=m.prototxt "--descs=${bad%%|*}"
done
# qynetd checks every option before it reads a model: after a refused one
# nothing is read (a model list that is a FIFO would wait for a writer).
row qynetd 255 'unexpected argument extra: every setting is an option' \
  --model m.cfg --weight m.weights extra
row qynetd 255 'unexpected argument [1,3,8,8]: --shapes is empty and [1,3,8,8] stands apart from it (a blank after the = ends the flag): write --shapes="[1,3,8,8]"' \
  --model m.cfg --weight m.weights --shapes= '[1,3,8,8]'
row qynetd 255 'unexpected argument 3,: a blank cut --shapes=[1, and 3, stands apart from it: write --shapes="[1, 3, 8, 8]" (quoted, or without blanks)' \
  --model m.cfg --weight m.weights '--shapes=[1,' '3,' '8,' '8]'
row qynetd 255 'invalid optimization level: 7. Only support -O0, -O1, -O2.' --mlist=a_fifo --opt=7
row qynetd 255 'cannot open file: a_fifo: a FIFO, not a model list' --mlist=a_fifo
row qynetd 255 'Cannot read the input file a_fifo: it is not a regular file' \
  --model=net.cfg --weight=net.weights --input=a_fifo --target=QY7104X --outdir=o
row qynetd 255 "--outdir=$work/a_file is not a folder: give the path of a folder (a missing one is made)" \
  --model=none.cfg --weight=net.weights --target=QY7104X --outdir="$work/a_file"
row qynetp 255 "--outdir=net.pt is not a folder: give the path of a folder (a missing one is made)" \
  --model=net.pt '--shapes=[1,3,32,32]' --target=QY7104X --outdir=net.pt
row qynetd 255 "invalid shapes[1,3,8,8]x" \
  --model=none.cfg --weight=net.weights '--shapes=[1,3,8,8]x' --target=QY7104X --outdir=o
row qypaddle 255 "can't open $work/a_file: not a folder; --model names the folder of the inference model" \
  --model="$work/a_file" '--shapes=[1,3,224,224]' --target=QY7104X --outdir=o
row qypaddle 255 "can't open $work/none: --model names the folder of the inference model" \
  --model="$work/none" '--shapes=[1,3,224,224]' --target=QY7104X --outdir=o
row calibrator 2 'calibrator: give one command after the flags: graph_transform, quantize or release'
row calibrator 2 'calibrator: give one command after the flags' quantize release
row qy_convnet_check 2 'qy_convnet_check: --net must be reduced, full, quant or yolo'
# A file of another kind, or the two files of a model swapped: the line
# names what the flag reads, what the file is, and the program that reads it.
row qynett 255 'qynett: --model reads a TensorFlow GraphDef (a frozen .pb), but net.pt is a TorchScript module (a zip archive): qynetp --model reads it' \
  --model=net.pt '--shapes=[1,3,32,32]' --target=QY7104X --outdir=o
# An input named twice would take the first of its shapes and drop the other.
row qynett 255 '--input_names names input twice: give each input once, with its one shape in --shapes' \
  --model=graph.pb --input_names=input,input '--shapes=[1,6,6,3][1,7,7,3]' --target=QY7104X --outdir=o
row qynett 255 'qynett: --model reads a TensorFlow GraphDef (a frozen .pb), but net.onnx is an ONNX model, which no program here reads' \
  --model=net.onnx --input_names=x '--shapes=[1,3,32,32]' --target=QY7104X --outdir=o
row qynetp 255 'qynetp: --model reads a TorchScript module (a zip archive), but net.onnx is an ONNX model, which no program here reads: give qynetp the TorchScript module (torch.jit.trace, then torch.jit.save)' \
  --model=net.onnx '--shapes=[1,3,32,32]' --target=QY7104X --outdir=o
row qynetp 255 'qynetp: --model reads a TorchScript module (a zip archive), but graph.pb is a TensorFlow GraphDef (a frozen .pb): qynett --model reads it' \
  --model=graph.pb '--shapes=[1,3,32,32]' --target=QY7104X --outdir=o
row qynetp 255 'qynetp: --model reads a TorchScript module (a zip archive), but net.cfg is a Darknet network description (.cfg): qynetd --model reads it' \
  --model=net.cfg '--shapes=[1,3,32,32]' --target=QY7104X --outdir=o
row qynetd 255 'qynetd: --model reads a Darknet network description (.cfg), but net.weights is a Darknet weights file: qynetd --weight reads it' \
  --model=net.weights --weight=net.cfg --target=QY7104X --outdir=o
row qynetd 255 'qynetd: --model reads a Darknet network description (.cfg), but net.pt is a TorchScript module (a zip archive): qynetp --model reads it' \
  --model=net.pt --weight=net.weights --target=QY7104X --outdir=o
row qynetd 255 'qynetd: --weight reads a Darknet weights file, but net.pt is a TorchScript module (a zip archive): qynetp --model reads it' \
  --model=net.cfg --weight=net.pt --target=QY7104X --outdir=o
row qynetu 255 "qynetu: --model reads a jmodel's text description (.prototxt), but fp.fp32jmodel is a jmodel's binary (.jmodel): qynetu --weight reads it" \
  --model=fp.fp32jmodel --weight=fp.prototxt --target=QY7104X --outdir=o
row qynetu 255 "qynetu: --weight reads a jmodel's binary (.jmodel), but net.weights is a Darknet weights file: qynetd --weight reads it" \
  --model=fp_int8.prototxt --weight=net.weights --target=QY7104X --outdir=o
row qynetu 255 'is a float jmodel (FP32 inputs and weights); qynetu compiles the 8-bit one: quantize it first (calibrator --model=fp.prototxt --weights=fp.fp32jmodel quantize)' \
  --model=fp.prototxt --weight=fp.fp32jmodel --target=QY7104X --outdir=o
# Given the 8-bit jmodel it wrote, calibrator would write its output over
# its own inputs: refused before any work, and both files are left as they were.
if [[ $programs == *,calibrator,* && -f fp.int8jmodel ]]; then
  cp fp_int8.prototxt q8_int8.prototxt && cp fp.int8jmodel q8.int8jmodel
  cp q8_int8.prototxt q8_int8.prototxt.was && cp q8.int8jmodel q8.int8jmodel.was
  row calibrator 255 "calibrator: its output q8_int8.prototxt is --model's own file: calibrator writes NET_int8.prototxt and NET.int8jmodel beside --weights=NET.fp32jmodel; give the float jmodel, or save the files under other names first" \
    --model=q8_int8.prototxt --weights=q8.int8jmodel quantize
  for f in q8_int8.prototxt q8.int8jmodel; do
    ran=$((ran + 1))
    cmp -s "$f" "$f.was" || { failed=$((failed + 1)); echo "FAIL: calibrator changed its input $f"; }
  done
  # Under names its outputs do not meet, the 8-bit jmodel would be
  # quantized again ("cosine similarity 2"): refused by what it holds.
  cp fp_int8.prototxt m8.prototxt && cp fp.int8jmodel m8.jmodel
  for command in quantize graph_transform; do
    row calibrator 255 "calibrator: --model=m8.prototxt --weights=m8.jmodel is an 8-bit jmodel (layer 'x.1' has its scales): calibrator takes the float one; give the NET.prototxt and NET.fp32jmodel it was quantized from" \
      --model=m8.prototxt --weights=m8.jmodel $command
  done
  ran=$((ran + 1))
  ls m8_* >/dev/null 2>&1 && { failed=$((failed + 1)); echo "FAIL: calibrator wrote $(ls m8_*)"; }
fi
row calibrator 255 "calibration_int8: fpfwd_blocks: no layer 'nope' in the model: --fpfwd_blocks takes names of its layers (x.1, 10," \
  --model=fp.prototxt --weights=fp.fp32jmodel --fpfwd_blocks=nope quantize
# No calibration run gathers no distribution: the thresholds would be made up.
for n in 0 -3; do
  row calibrator 255 "calibrator: --iterations=$n: calibration runs the net at least once; give 1 or more (default 200)" \
    --model=fp.prototxt --weights=fp.fp32jmodel --iterations=$n quantize
done
# A Keras model is a zip archive too, but not a TorchScript module.
"$python" -c 'import zipfile,sys; z=zipfile.ZipFile(sys.argv[1],"w"); z.writestr("metadata.json","{}"); z.writestr("config.json","{}"); z.close()' m.keras
for program in qynett qynetp; do
  row $program 255 "m.keras is a Keras model (.keras, a zip archive), which no program here reads: freeze it to a GraphDef (.pb) and give that to qynett --model" \
    --model=m.keras '--shapes=[1,3,32,32]' --target=QY7104X --outdir=o
done
# A word where a number is read would be taken as 0 without a line.
QYNETP_LOG_LEVEL=verbose row qynetp 255 'QYNETP_LOG_LEVEL=verbose: give a whole number, 0 (every line) to 3 (fatal lines only)' \
  --model=net.pt '--shapes=[1,3,32,32]' --target=QY7104X --outdir=o
row qynetu 255 "qynetu: rank must match! --shapes gives the input x.1 the shape [1,3,32] of rank 3, but the model's input is [1,3,32,32] (rank 4): give one size per axis" \
  --model=fp_int8.prototxt --weight=fp.int8jmodel '--shapes=[1,3,32]' --target=QY7104X --outdir=o
row qynetu 255 "qynetu: --weight is missing: layer '10' (Convolution) of --model=fp_int8.prototxt has its weights in the jmodel's binary: give it as --weight=NET.int8jmodel" \
  --model=fp_int8.prototxt --target=QY7104X --outdir=o
# A FIFO or a folder as either file is refused at once, not read.
row calibrator 255 "calibrator: --model names the float jmodel's text (NET.prototxt), but the file a_fifo is not a regular file (a device, FIFO or socket)" \
  --model=a_fifo --weights=a_fifo quantize
row calibrator 255 "calibrator: --weights names the float jmodel's binary (NET.fp32jmodel), but the file empty_folder is a folder, not a file" \
  --model=net.cfg --weights=empty_folder quantize
row calibrator 255 'calibrator: --weights is missing: give the float jmodel as --model=NET.prototxt (its text) and --weights=NET.fp32jmodel (its binary)' \
  --model=fp.prototxt quantize
row calibrator 255 "calibrator: --model reads a jmodel's text description (.prototxt), but fp.fp32jmodel is a jmodel's binary (.jmodel): qynetu --weight reads it" \
  --model=fp.fp32jmodel --weights=fp.prototxt quantize
row calibrator 255 "calibrator: --weights reads a jmodel's binary (.jmodel), but net.weights is a Darknet weights file: qynetd --weight reads it" \
  --model=fp.prototxt --weights=net.weights quantize
row jmodel2text 255 "jmodel2text: --model reads a jmodel's binary (.jmodel), but fp.prototxt is a jmodel's text description (.prototxt): qynetu --model reads it" \
  --model=fp.prototxt net
row jmodel2text 255 "jmodel2text: --model reads a jmodel's binary (.jmodel), but graph.pb is a TensorFlow GraphDef (a frozen .pb): qynett --model reads it" \
  --model=graph.pb blob
row tensor_dumper 255 "tensor_dumper: the first argument reads a jmodel's text description (.prototxt), but fp.fp32jmodel is a jmodel's binary (.jmodel): qynetu --weight reads it" \
  fp.fp32jmodel fp.prototxt 1 FLOAT_NEURON
# An 8-bit run of a float half: the weights' layer names the files to give.
row tensor_dumper 255 "layer '10' (Convolution) holds a float weight, but the fixed-point (8-bit) forward takes integers: give the 8-bit jmodel calibrator wrote (NET_int8.prototxt with NET.int8jmodel), or run the float one in float" \
  fp_int8.prototxt fp.fp32jmodel 1 INT8_NEURON
row tensor_dumper 255 "layer '10' (Convolution) holds a float input, but the fixed-point (8-bit) forward takes integers" \
  fp.prototxt fp.fp32jmodel 1 INT8_NEURON
# The same float input at the first layer of other kinds.
for kind in BroadcastBinary:product ReduceFull:sum; do
  row tensor_dumper 255 "layer '4' (${kind%%:*}) holds a float input, but the fixed-point (8-bit) forward takes integers: give the 8-bit jmodel calibrator wrote (NET_int8.prototxt with NET.int8jmodel), or run the float one in float" \
    ${kind#*:}.prototxt ${kind#*:}.fp32jmodel 1 INT8_NEURON
done
# Only INT8_NEURON as written selects the 8-bit forward: another spelling
# runs in float, and is said.
row tensor_dumper 0 "tensor_dumper: the mode word 'int8_neuron' ran the float forward: only INT8_NEURON, as written, runs the 8-bit one" \
  fp.prototxt fp.fp32jmodel 1 int8_neuron
# A word of neither mode runs in float too, and is said.
row tensor_dumper 0 "tensor_dumper: the mode word 'bogus' ran the float forward: only INT8_NEURON, as written, runs the 8-bit one" \
  fp.prototxt fp.fp32jmodel 1 bogus
# A run count below 1 runs the net no time: refused, nothing would be dumped.
for n in 0 -2; do
  row tensor_dumper 1 "tensor_dumper: the iteration count $n runs the net no time: give 1 or more" \
    fp.prototxt fp.fp32jmodel $n FLOAT_NEURON
done
row tensor_dumper 1 "tensor_dumper: the dump iteration -1 is no run: give 0 (every run) or the run to dump, 1 or more" \
  fp.prototxt fp.fp32jmodel 1 FLOAT_NEURON -1
# A layer the model lacks is skipped, and said.
row tensor_dumper 0 "tensor_dumper: the layer list names 'nope', which no layer of fp.prototxt has (nothing dumped for it); its layers: x.1, 10," \
  fp.prototxt fp.fp32jmodel 1 FLOAT_NEURON 1 10,nope
# A list that names no layer of the model would dump nothing: refused.
row tensor_dumper 1 "tensor_dumper: no layer of fp.prototxt is named in the layer list 'nope,Nope': nothing would be dumped; its layers: x.1, 10," \
  fp.prototxt fp.fp32jmodel 1 FLOAT_NEURON 1 nope,Nope
row jmodel2text 2 'jmodel2text: give one command after the flags: blob or net' --model=fp.fp32jmodel
row jmodel2text 255 "Can not find layer: nope; --layer_name takes one of fp.fp32jmodel's layers: x.1, 10," \
  --model=fp.fp32jmodel --layer_name=nope blob
if [[ $programs == *,qypaddle,* && -x $paddle_python ]]; then
  "$paddle_python" "$source_dir/qypaddle/tools/make_paddle_model.py" small_cnn pm 16 >/dev/null 2>&1 ||
    { echo "cannot make the Paddle model"; exit 1; }
  row qypaddle 255 "--mode=3 is none of qypaddle's modes: give 0 (Compile), 1 (Save Jmodel) or 4 (Op List)" \
    --model=pm '--shapes=[1,3,16,16]' --mode=3 --target=QY7104X --outdir=o
  # PaddlePaddle takes its files' names as UTF-8 text only: a name of other
  # bytes (Latin-1) is told with its bytes shown, not a Python error.
  cp -r pm "$(printf 'p\xe9')"
  row qypaddle 255 "the model file p\\xE9/model.pdmodel has a name that is not UTF-8 text, and the PaddlePaddle reference reads UTF-8 names only: rename it, or give a link of a UTF-8 name to its folder" \
    "--model=$(printf 'p\xe9')" '--shapes=[1,3,16,16]' --target=QY7104X --outdir=o
  row qynetp 255 "qynetp: --model reads a TorchScript module (a zip archive), but pm/model.pdmodel is a PaddlePaddle program (.pdmodel or __model__): qypaddle --model (the model's folder) reads it" \
    --model=pm/model.pdmodel '--shapes=[1,3,16,16]' --target=QY7104X --outdir=o
  row qynett 255 "qynett: --model reads a TensorFlow GraphDef (a frozen .pb), but pm/model.pdiparams is PaddlePaddle parameters: qypaddle --model (the model's folder) reads it" \
    --model=pm/model.pdiparams --input_names=x '--shapes=[1,3,16,16]' --target=QY7104X --outdir=o
fi
# A folder or an empty file where a model file belongs, an empty output
# folder: the line names the flag or the file and what it takes.
row qynetp 255 "cannot load the TorchScript model $work/empty_folder: a folder, not a file (qynetp --model takes the file torch.jit.save wrote)" \
  --model="$work/empty_folder" '--shapes=[1,3,32,32]' --target=QY7104X --outdir=o
row qynetp 255 'cannot load the TorchScript model empty.pt: the file is empty (qynetp --model takes the file torch.jit.save wrote)' \
  --model=empty.pt '--shapes=[1,3,32,32]' --target=QY7104X --outdir=o
row qynetp 255 '--outdir is empty: give the output folder, e.g. --outdir=compilation' \
  --model=net.pt '--shapes=[1,3,32,32]' --target=QY7104X --outdir=
row qynett 255 '--outdir is empty: give the output folder, e.g. --outdir=compilation' \
  --model=graph.pb --input_names=input '--shapes=[1,6,6,3]' --target=QY7104X --outdir=
row qynett 255 "the model file $work/empty_folder is a folder, not a file" \
  --model="$work/empty_folder" --input_names=input '--shapes=[1,6,6,3]' --target=QY7104X --outdir=o
row qynett 255 'the model file a_file is empty' \
  --model=a_file --input_names=input '--shapes=[1,6,6,3]' --target=QY7104X --outdir=o
row qynett 255 'inptu is not an input. The graph'"'"'s inputs (Placeholder): input (--input_names).' \
  --model=graph.pb --input_names=inptu '--shapes=[1,6,6,3]' --target=QY7104X --outdir=o
row qynett 255 'The shape [1,3,6,6] given for input input does not fit the shape [1,6,6,3] its placeholder declares.' \
  --model=graph.pb --input_names=input '--shapes=[1,3,6,6]' --target=QY7104X --outdir=o
row qynetu 255 "the model file $work/empty_folder is a folder, not a file" \
  --model="$work/empty_folder" --weight=fp.fp32jmodel --target=QY7104X --outdir=o
row qynetu 255 'the model file empty.prototxt is empty' \
  --model=empty.prototxt --weight=fp.fp32jmodel --target=QY7104X --outdir=o
row qynetd 255 "cannot open the network description $work/empty_folder: a folder, not a file (--model takes the Darknet network's .cfg)" \
  --model="$work/empty_folder" --weight=net.weights --target=QY7104X --outdir=o
row qynetd 255 "cannot open the weights file $work/empty_folder: a folder, not a file (--weight takes the Darknet network's .weights)" \
  --model=net.cfg --weight="$work/empty_folder" --target=QY7104X --outdir=o
row qynetd 255 'missing --weight.' --model=net.cfg --target=QY7104X --outdir=o
row qynetd 255 'unknown target: QY9999. Available targets: QY7102, QY7104, QY7104X.' \
  --model=net.cfg --weight=net.weights --target=QY9999 --outdir=o
row calibrator 255 "calibrator: --model names the float jmodel's text (NET.prototxt), but the file empty.prototxt is empty" \
  --model=empty.prototxt --weights=fp.fp32jmodel quantize
# Two empty files quantised to an empty model would be a success of nothing.
row calibrator 255 "calibrator: --model names the float jmodel's text (NET.prototxt), but the file empty.prototxt is empty" \
  --model=empty.prototxt --weights=empty.fp32jmodel quantize
row calibrator 255 "calibrator: --model names the float jmodel's text (NET.prototxt), but the file empty_folder is a folder, not a file" \
  --model=empty_folder --weights=fp.fp32jmodel quantize
row calibrator 255 "calibrator: --weights names the float jmodel's binary (NET.fp32jmodel), but the file empty.fp32jmodel is empty" \
  --model=fp.prototxt --weights=empty.fp32jmodel graph_transform
row calibrator 255 "calibrator: --model names the float jmodel's text (NET.prototxt), but the file nothere.prototxt cannot be read: No such file or directory" \
  --model=nothere.prototxt --weights=fp.fp32jmodel quantize
row calibrator 255 'Unknown action: quantise: give one of graph_transform, quantize, release' \
  --model=fp.prototxt --weights=fp.fp32jmodel quantise
row jmodel2text 255 'Unknown action: text: give one of blob, net' --model=fp.fp32jmodel text
row jmodel2text 255 "the model file $work/empty_folder is a folder, not a file" --model="$work/empty_folder" net
row tensor_dumper 255 'the model file empty.prototxt is empty' empty.prototxt fp.fp32jmodel 1 FLOAT_NEURON
# A last line names the flag and what it takes (the valid values, the
# graph's inputs and outputs, the form).
"$python" -c "import numpy, os; os.makedirs('i64'); numpy.save('i64/input0.npy', numpy.zeros((1, 3, 32, 32), numpy.int64))"
row qynetp 255 'cannot load the TorchScript model nothere.pt: No such file or directory (qynetp --model takes the file torch.jit.save wrote)' \
  --model=nothere.pt '--shapes=[1,3,32,32]' --target=QY7104X --outdir=o
row qynetp 255 'Invalid dimension 32.5 in [1,3,32.5,32]: --shapes takes whole numbers of at least 1, one bracketed shape per input, e.g. --shapes="[1,3,224,224]"' \
  --model=net.pt '--shapes=[1,3,32.5,32]' --target=QY7104X --outdir=o
row qynetp 255 'Unsupported mode. --mode=9 is none of this program'"'"'s modes: give 0 (Compile), 1 (Save Jmodel), 2 (Dump), 3 (Check), 4 (Op list) or 5 (Verify)' \
  --model=net.pt '--shapes=[1,3,32,32]' --target=QY7104X --outdir=o --mode=9
row qynetp 255 'unknown processor name QY7105X; the valid names are QY7102, QY7104, QY5180, QY7104X, Corvid2: give one of them as --target' \
  --model=net.pt '--shapes=[1,3,32,32]' --target=QY7105X --outdir=o
row qynetp 255 'where input 0 (x.1) is fp32 [1,3,32,32] (12288 bytes). Describe the input'"'"'s type with --descs, e.g. --descs="[0,int64,0,100]" (index, type, lowest and highest value).' \
  --model=net.pt '--shapes=[1,3,32,32]' --target=QY7104X --outdir=o --input_folder=i64
# An input file no input reads: its values would go unused without a word.
"$python" -c "import numpy, os; os.makedirs('two'); [numpy.save('two/input%d.npy' % i, numpy.zeros((1, 3, 32, 32), numpy.float32)) for i in (0, 1)]"
row qynetp 255 "--input_folder=two holds input1.npy, which no input reads: the net has 1 input (x.1), read from input0.npy; remove the file or give the net it belongs to" \
  --model=net.pt '--shapes=[1,3,32,32]' --target=QY7104X --outdir=o --input_folder=two
mkdir twobin && head -c 12288 /dev/zero >twobin/input0.bin && cp twobin/input0.bin twobin/input1.bin
row qynetu 255 "--input_folder=twobin holds input1.bin, which no input reads: the net has 1 input, read from input0.bin; remove the file or give the net it belongs to" \
  --model=fp_int8.prototxt --weight=fp.int8jmodel --target=QY7104X --outdir=o --input_folder=twobin
# A flag given twice: the parse would keep the last one alone.
row qynetp 1 'ERROR: flag --model given twice (--model=net.pt, then --model=other.pt): give it once' \
  --model=net.pt '--shapes=[1,3,32,32]' --target=QY7104X --outdir=o --model=other.pt
row qynetp 1 'ERROR: flag --cmp given twice (--cmp=false, then --nocmp): give it once' \
  --model=net.pt '--shapes=[1,3,32,32]' --target=QY7104X --cmp=false --outdir=o --nocmp
row qynett 1 'ERROR: flag --shapes given twice (--shapes=[1,6,6,3], then --shapes): give it once' \
  --model=graph.pb --input_names=input '--shapes=[1,6,6,3]' --target=QY7104X --outdir=o --shapes '[1,6,6,3]'
row qynetu 1 'ERROR: flag --model given twice (--model=fp_int8.prototxt, then --model=m.prototxt): give it once' \
  --model=fp_int8.prototxt --weight=fp.int8jmodel --model=m.prototxt
row calibrator 1 'ERROR: flag --weights given twice (--weights=fp.fp32jmodel, then --weights=b.fp32jmodel): give it once' \
  --model=fp.prototxt --weights=fp.fp32jmodel --weights=b.fp32jmodel quantize
row qynett 255 'No valid input names. --input_names is missing. The graph'"'"'s inputs (Placeholder): input (--input_names).' \
  --model=graph.pb '--shapes=[1,6,6,3]' --target=QY7104X --outdir=o
row qynett 255 'Check failed: onames_left.count(node.name()) == 0 Output cannot be placeholder: --output_names gives input, an input of the net; give values the graph computes (the graph'"'"'s outputs (nodes no other reads): prob)' \
  --model=graph.pb --input_names=input --output_names=input '--shapes=[1,6,6,3]' --target=QY7104X --outdir=o
row qynett 255 'Outputs not found. --output_names gives nothere, which the converted graph does not produce; the graph'"'"'s outputs (nodes no other reads): prob' \
  --model=graph.pb --input_names=input --output_names=nothere '--shapes=[1,6,6,3]' --target=QY7104X --outdir=o
row qynett 255 'Unsupported mode. --mode=7 is none of this program'"'"'s modes: give 0 (Compile)' \
  --model=graph.pb --input_names=input '--shapes=[1,6,6,3]' --target=QY7104X --outdir=o --mode=7
row qypaddle 255 'No valid shapes. --shapes is missing: give one per input, e.g. --shapes="[1,3,224,224]"' \
  --model="$work/none"
row qypaddle 255 'No valid shapes. --shapes holds no bracketed shape: give one per input' \
  --model="$work/none" --shapes=1,3,224,224
row qynetd 255 'only support the first input shape == 4: --shapes=[1,3,8] gives the first input 3 dimension(s); give its four as [n,c,h,w]' \
  --model=net.cfg --weight=net.weights '--shapes=[1,3,8]' --target=QY7104X --outdir=o
row qy_convnet_check 2 'qy_convnet_check: unknown argument --net=full: give the value after a blank, e.g. --net full' --net=full
row qy_convnet_check 2 'qy_convnet_check: unknown argument --nett: the options are --net, --data, --out, --no-check and --opt' --nett full
# A misspelt flag names the flag it meant, in every program that parses
# its flags with gflags.
row qynetp 1 "ERROR: unknown command line flag 'shape': did you mean --shapes?" --model=net.pt '--shape=[1,3,32,32]'
row qynetp 1 "ERROR: unknown command line flag 'taget': did you mean --target?" --model=net.pt --taget=QY7104X
row qynett 1 "ERROR: unknown command line flag 'input_name': did you mean --input_names?" --model=graph.pb --input_name=input
row qypaddle 1 "ERROR: unknown command line flag 'shape': did you mean --shapes?" --shape=1
row qynetu 1 "ERROR: unknown command line flag 'weights': did you mean --weight?" --model=fp_int8.prototxt --weights=fp.int8jmodel
row calibrator 1 "ERROR: unknown command line flag 'weight': did you mean --weights?" --model=fp.prototxt --weight=fp.fp32jmodel quantize
row jmodel2text 1 "ERROR: unknown command line flag 'modle': did you mean --model?" --modle=fp.fp32jmodel net
# A value a flag's type does not take names the values it does.
row qynetp 1 "ERROR: illegal value 'maybe' specified for bool flag 'cmp': give --cmp=true or --cmp=false" \
  --model=net.pt '--shapes=[1,3,32,32]' --target=QY7104X --cmp=maybe
row qynett 1 "ERROR: illegal value 'x' specified for int32 flag 'mode': give a whole number, e.g. --mode=0" \
  --model=graph.pb --mode=x
row qypaddle 1 "ERROR: illegal value '1.5' specified for int64 flag 'seed': give a whole number, e.g. --seed=0" \
  --seed=1.5
row calibrator 1 "ERROR: illegal value 'many' specified for int32 flag 'iterations': give a whole number, e.g. --iterations=200" \
  --model=fp.prototxt --weights=fp.fp32jmodel --iterations=many quantize
row calibrator 1 "ERROR: illegal value '0.1x' specified for double flag 'fp32_diff': give a number, e.g. --fp32_diff=0.001" \
  --model=fp.prototxt --weights=fp.fp32jmodel --fp32_diff=0.1x quantize
row jmodel2text 1 "ERROR: illegal value 'first' specified for int32 flag 'layer_id': give a whole number, e.g. --layer_id=-1" \
  --model=fp.fp32jmodel --layer_id=first blob
# The operator lists take no argument: one given is a mistake, not a filter.
for program in qypaddle_list_ops qynetu_list_ops; do
  row $program 2 "$program: unexpected argument --bogus: the program takes none (--help, --version)" --bogus
  row $program 2 "$program: unexpected argument conv: the program takes none (--help, --version)" conv
done
row qypaddle 255 '--outdir is empty: give the output folder, e.g. --outdir=compilation' \
  --model="$work/empty_folder" '--shapes=[1,3,16,16]' --target=QY7104X --outdir=
row qypaddle 255 "can't open net.pt: not a folder; --model names the folder of the inference model" \
  --model=net.pt '--shapes=[1,3,16,16]' --target=QY7104X --outdir=o
row qynetu 255 '--outdir is empty: give the output folder, e.g. --outdir=compilation' \
  --model=fp_int8.prototxt --weight=fp.int8jmodel --target=QY7104X --outdir=
row tensor_dumper 255 "tensor_dumper: the first argument reads a jmodel's text description (.prototxt), but net.cfg is a Darknet network description (.cfg): qynetd --model reads it" \
  net.cfg net.weights 1 FLOAT_NEURON
# A name near none is gflags' own line.
row qynetp 1 "ERROR: unknown command line flag 'bogus'" --model=net.pt --bogus=1
# A run count asked with a folder of samples, which are each run once:
# the run goes on and says so.
if [[ $programs == *,calibrator,* && -f fp.fp32jmodel ]]; then
  "$python" -c "import numpy, os; os.makedirs('samples'); numpy.save('samples/input0.npy', numpy.zeros((2, 3, 32, 32), numpy.float32))"
  mkdir cal_run && cp fp.prototxt fp.fp32jmodel cal_run/
  match=any row calibrator 0 'calibrator: --iterations=50 is not used: each sample of --input_folder=samples is run once' \
    --model=cal_run/fp.prototxt --weights=cal_run/fp.fp32jmodel --input_folder=samples --iterations=50 quantize
fi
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
