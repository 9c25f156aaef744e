#!/usr/bin/env bash
# Every file and folder a program reads, given each class of bad value: a
# path that is not there, an empty file, a folder (or a file where a folder
# belongs), a dangling link, a FIFO, a file of every other kind a user may
# hold, and a file of the right kind cut short. Each run must fail with a
# last line that names the flag or the file (no trace, no raw bytes, no bare
# check of the code), leave every input byte-equal, and write no model.
#   program_mistakes_by_class_test.sh BIN_DIR PYTHON PROGRAMS [PADDLE_PYTHON]
# PROGRAMS is the comma list of the programs this build has (quant_forward
# where it is built); PADDLE_PYTHON, the PaddlePaddle venv's interpreter,
# makes the Paddle model the environment rows of qypaddle compile.
set -uo pipefail
bin=$(cd "$1" && pwd) python=$2 programs=",$3," paddle_python=${4:-}
source_dir=$PWD
work=$(mktemp -d) && [ -d "$work" ] || { echo "cannot make a scratch folder"; exit 1; }
trap 'rm -rf "$work"' EXIT
mkdir "$work/tmp" "$work/in"
export TMPDIR=$work/tmp QYNETP_LOG_LEVEL=1
cd "$work/in" || exit 1

# The inputs the programs read when given right.
"$python" "$source_dir/qynetp/tools/make_traced_model.py" --arch conv_pool --size 32 \
  --out net.pt >/dev/null || { echo "cannot make the traced model"; exit 1; }
"$python" "$source_dir/tools/tests/make_mistake_files.py" net.pt . ||
  { echo "cannot make the files of other kinds"; exit 1; }
tail -c +2 "$source_dir/qynett/fuzz/seeds/conv_net.pb" >graph.pb
cp "$source_dir/qynetd/fuzz/seeds/pools.cfg" net.cfg
sed 's/$/\r/' net.cfg >crlf.cfg
"$python" "$source_dir/qynetd/tools/make_darknet_weights.py" net.cfg net.weights >/dev/null ||
  { echo "cannot make the Darknet weights"; exit 1; }
echo "net.cfg net.weights" >models.list
have_jmodel=0
if [[ $programs == *,qynetp,* && $programs == *,calibrator,* ]]; then
  "$bin/qynetp" --model=net.pt '--shapes=[1,3,32,32]' --target=QY7104X --mode=1 \
    --outdir="$work/fj" >/dev/null 2>&1 || { echo "cannot save the float jmodel"; exit 1; }
  cp "$work/fj/pytorch_model_qynetp.prototxt" fp.prototxt
  cp "$work/fj/pytorch_model_qynetp.fp32jmodel" fp.fp32jmodel
  "$bin/calibrator" --model=fp.prototxt --weights=fp.fp32jmodel quantize >/dev/null 2>&1 ||
    { echo "cannot quantize the float jmodel"; exit 1; }
  have_jmodel=1
fi
# A Paddle inference model, where the PaddlePaddle venv makes one.
have_pm=0
if [[ $programs == *,qypaddle,* && -x $paddle_python ]]; then
  "$paddle_python" "$source_dir/qypaddle/tools/make_paddle_model.py" small_cnn pm 16 \
    >/dev/null 2>&1 || { echo "cannot make the Paddle model"; exit 1; }
  have_pm=1
fi
mkdir npy_inputs bin_inputs empty_folder
# Arrays of the right values that the reader must not take as they are:
# big-endian bytes, Fortran order, Python objects, the NHWC layout.
"$python" -c "
import numpy as np, os
x = np.random.default_rng(3).standard_normal((1, 3, 32, 32)).astype(np.float32)
for name, a in (('big_endian', x.astype('>f4')), ('fortran', np.asfortranarray(x)),
                ('objects', np.array([{}], dtype=object)), ('nhwc', x.transpose(0, 2, 3, 1).copy())):
    os.makedirs(name + '_inputs')
    np.save(name + '_inputs/input0.npy', a, allow_pickle=True)" ||
  { echo "cannot make the arrays of other layouts"; exit 1; }
cp x.npy npy_inputs/input0.npy
cp x.bin bin_inputs/input0.bin
mkdir short_bin_inputs && head -c 100 x.bin >short_bin_inputs/input0.bin
: >empty.file
mkfifo a_fifo
ln -s nothere.file dangling.link
# A file of the right kind cut short: its first bytes only.
for f in net.pt graph.pb net.cfg net.weights fp.prototxt fp.fp32jmodel fp_int8.prototxt \
    fp.int8jmodel x.npy; do
  [ -f "$f" ] && head -c 40 "$f" >"cut.${f##*.}"
  # ...and its first bytes, then bytes no writer of the kind writes.
  [ -f "$f" ] && { head -c 40 "$f"; printf '\xff%.0s' {1..200}; } >"garbled.${f##*.}"
done
# A text of the right kind behind an editor's UTF-8 byte-order mark.
for f in net.cfg fp.prototxt models.list; do
  [ -f "$f" ] && { printf '\xef\xbb\xbf'; cat "$f"; } >"bom.${f##*.}"
done
# Every kind of the list, by the file that holds it.
declare -A kind_file=(
  [torchscript]=net.pt [torchscript_cuda]=net_cuda.pt [onnx]=net.onnx [graphdef]=graph.pb
  [saved_model]=saved_model [keras]=m.keras [h5]=m.h5 [tf_checkpoint]=model.ckpt.index
  [paddle_program]=p.pdmodel [pdparams]=m.pdparams [pdparams_folder]=ckpt
  [darknet_cfg]=net.cfg [darknet_cfg_crlf]=crlf.cfg [darknet_weights]=net.weights
  [jmodel_text_fp]=fp.prototxt [jmodel_bin_fp]=fp.fp32jmodel
  [jmodel_text_int8]=fp_int8.prototxt [jmodel_bin_int8]=fp.int8jmodel
  [npy]=x.npy [raw_bin]=x.bin [qymodel]=compilation.qymodel)
# What the inputs hold: every run must leave them so, and add nothing
# beside them when it fails.
snapshot() {
  find . -type f -print0 | sort -z | xargs -0 md5sum
  find . ! -type f -printf '%p %y %l\n' | sort
}

failed=0 ran=0 own_judge=
declare -A class_count=()
# The cases run side by side, as many as the cores allow, each with an
# output folder of its own ($case_o); their lines are shown in case order.
jobs_max=$(nproc 2>/dev/null || echo 2)
((jobs_max > 8)) && jobs_max=8
mkdir "$work/res"
case_id=0
spawn() {
  local class=$1
  shift
  ran=$((ran + 1))
  class_count[$class]=$((${class_count[$class]:-0} + 1))
  case_id=$((case_id + 1))
  while (($(jobs -rp | wc -l) >= jobs_max)); do wait -n; done
  (case_o=$work/o.$case_id && "$@") >"$work/res/$case_id" 2>&1 &
}
# Before a step that changes the inputs' folder: every case has ended.
barrier() { wait; }
try() { spawn "$3" try_now "$@"; }
try_name() { spawn "$3" try_name_now "$@"; }
try_env() { spawn "env_$3" try_env_now "$@"; }
# The case's own output folder in place of the shared name.
own_out() {
  local a=$1
  case $a in
    "$work/o") a=$case_o ;;
    "$work/o/"* | "$work/o.f32") a=$case_o${a#"$work/o"} ;;
    *"=$work/o") a=${a%"$work/o"}$case_o ;;
  esac
  printf '%s' "$a"
}
# The end of every case: its inputs must be as they were; a problem found
# (in `problem`, with `rc` and `last` of the run) is counted and shown.
verdict() {
  local class=$1 run=$2
  if [[ -z $problem ]] && ! snapshot | cmp -s - "$case_o.before"; then
    problem="its inputs changed: $(snapshot | diff "$case_o.before" - | grep '^[<>]' | head -n 2 | tr '\n' ' ')"
  fi
  rm -rf "$case_o" "$case_o.before"
  if [[ -n $problem ]]; then
    echo "FAIL [$class]: $run: $problem (status $rc), last line:"
    echo "  ${last:0:300}"
  fi
}
# The run of a case: seconds, program, class, the value, then the
# arguments with @ for it; sets the caller's args, out, rc and last.
run_case() {
  local seconds=$1 program=$2 class=$3 value=$4 a
  shift 4
  args=()
  for a in "$@"; do args+=("$(own_out "${a//@/$value}")"); done
  rm -rf "$case_o"
  snapshot >"$case_o.before"
  problem=
  out=$(timeout "$seconds" "$bin/$program" "${args[@]}" </dev/null 2>&1)
  rc=$?
  last=$(printf '%s\n' "$out" | sed '/^$/d' | tail -n 1)
  # A run that waited or printed a trace is judged no further.
  if [[ $rc == 124 ]]; then
    problem="it waited $seconds s"
  elif printf '%s\n' "$out" | grep -q -e 'Check failure stack trace' -e '^    @ ' -e 'Traceback'; then
    problem="a stack trace"
  fi
}
# One case: program, the slot it fills, the class, then the arguments with
# @ for the bad value.
try_now() {
  local program=$1 slot=$2 class=$3 value=$4
  shift 4
  local args out rc last
  run_case 60 "$program" "$class" "$value" "$@"
  if [[ -n $problem ]]; then
    :
  elif [[ $rc == 0 ]]; then
    problem="status 0"
  elif printf '%s' "$out" | LC_ALL=C grep -q -P '[\x00-\x08\x0b\x0c\x0e-\x1a\x1c-\x1f\x7f]'; then
    problem="raw bytes"
  # A refusal is the program's own line, not a log record's time, thread
  # and source line (the core library's tagged fatal lines and the checks
  # whose text the system fixes go through glog as it writes them).
  elif [[ $last =~ ^[IWEF][0-9]{4,8}\ [0-9:.]+\ +[0-9]+\ [^\ ]+:[0-9]+\] &&
          $last != *"] [QYCompiler:F] "* && $last != *"] Check failed: "* ]]; then
    problem="glog's prefix"
  # A flag's value is the program's to judge, before the core or a library
  # logs its own stop: no log record's prefix at all.
  elif [[ -n $own_judge && $last =~ ^[IWEF][0-9]{4,8}\ [0-9:.]+\ +[0-9]+\ [^\ ]+:[0-9]+\] ]]; then
    problem="a log record's prefix, not the program's own line"
  # gflags' own line for a flag the program lacks says no more than that.
  elif [[ $last =~ ^ERROR:\ unknown\ command\ line\ flag\ \'[^\']*\'$ ]]; then
    problem="gflags' bare line, without the fix"
  # A check whose text a program keeps as its documented message may end
  # the line when the fix follows it, naming what to give the flag.
  elif [[ $last == *"Check failed"* && $last != *"Check failed"*"$slot"*"give"* &&
          $last != *"Check failed"*"give"*"$slot"* ]]; then
    problem="a check's line"
  elif [[ ${#last} -gt 1000 ]]; then
    problem="a last line of ${#last} characters"
  # A pair of files that do not go together may be told by the layer where
  # they part.
  elif [[ $last != *"$slot"* && $last != *"$value"* && $last != *"${value##*/}"* &&
          $last != *"layer '"*"': give"* && $last != *"layer '"*": give"* ]]; then
    problem="a last line that names neither $slot nor $value nor a layer"
  # An empty value names nothing of its own: the line names the slot.
  elif [[ -z $value && $last != *"$slot"* ]]; then
    problem="a last line that does not name $slot"
  # A folder's line names its flag: a path under the folder ("x.npy/data.npy")
  # names neither what was given nor where.
  elif [[ $reads == folder && $slot == --* && $last != *"$slot"* ]]; then
    problem="a last line that does not name $slot"
  # ...and where it says which files the folder holds, the ones this
  # program reads (qynetu's raw .bin values, the others' .npy arrays).
  elif [[ $reads == folder && $last == *"input<i>."* &&
          $last != *"input<i>${folder_files[$program]:-.npy}"* ]]; then
    problem="a last line that names another program's input files"
  fi
  if [[ -z $problem ]] && find "$case_o" -type f \( -name '*.qymodel' -o -name '*jmodel' \
      -o -name '*.prototxt' \) 2>/dev/null | grep -q .; then
    problem="a model left in the output folder"
  fi
  verdict "$class" "$program ${args[*]}"
}

# The inputs: program, slot, the kinds it reads (comma list; "folder" for a
# folder of files, "text" for a list), the arguments with @ for the value.
inputs=(
  "qynetp|--model|torchscript|--model=@ --shapes=[1,3,32,32] --target=QY7104X --outdir=$work/o"
  "qynetp|--input_folder|folder|--model=net.pt --shapes=[1,3,32,32] --target=QY7104X --outdir=$work/o --input_folder=@"
  "qynett|--model|graphdef|--model=@ --input_names=input --shapes=[1,6,6,3] --target=QY7104X --outdir=$work/o"
  "qynett|--input_folder|folder|--model=graph.pb --input_names=input --shapes=[1,6,6,3] --target=QY7104X --outdir=$work/o --input_folder=@"
  "qypaddle|--input_folder|folder|--model=pm --shapes=[1,3,16,16] --target=QY7104X --outdir=$work/o --input_folder=@"
  "qypaddle|--model|paddle_folder|--model=@ --shapes=[1,3,16,16] --target=QY7104X --outdir=$work/o"
  "qynetd|--model|darknet_cfg|--model=@ --weight=net.weights --target=QY7104X --outdir=$work/o"
  "qynetd|--weight|darknet_weights|--model=net.cfg --weight=@ --target=QY7104X --outdir=$work/o"
  "qynetd|--input|raw_bin|--model=net.cfg --weight=net.weights --input=@ --target=QY7104X --outdir=$work/o"
  "qynetd|--mlist|text|--mlist=@ --target=QY7104X --outdir=$work/o"
  "qynetu|--model|jmodel_text_int8|--model=@ --weight=fp.int8jmodel --target=QY7104X --outdir=$work/o"
  "qynetu|--weight|jmodel_bin_int8|--model=fp_int8.prototxt --weight=@ --target=QY7104X --outdir=$work/o"
  "qynetu|--input_folder|folder|--model=fp_int8.prototxt --weight=fp.int8jmodel --target=QY7104X --outdir=$work/o --input_folder=@"
  "calibrator|--model|jmodel_text_fp|--model=@ --weights=fp.fp32jmodel quantize"
  "calibrator|--weights|jmodel_bin_fp|--model=fp.prototxt --weights=@ quantize"
  "calibrator|--input_folder|folder|--model=fp.prototxt --weights=fp.fp32jmodel --input_folder=@ quantize"
  "jmodel2text|--model|jmodel_bin_fp,jmodel_bin_int8|--model=@ net"
  "tensor_dumper|@|jmodel_text_fp,jmodel_text_int8|@ fp.fp32jmodel 1 FLOAT_NEURON"
  "tensor_dumper|@|jmodel_bin_fp,jmodel_bin_int8|fp.prototxt @ 1 FLOAT_NEURON"
  "qy_convnet_check|--data|folder|--net reduced --data @ --out $work/o"
  "quant_forward|@|jmodel_text_int8|@ fp.int8jmodel int8 x.bin 1 $work/o.f32"
  "quant_forward|@|jmodel_bin_int8|fp_int8.prototxt @ int8 x.bin 1 $work/o.f32"
  "quant_forward|<inputs.f32>|raw_bin|fp_int8.prototxt fp.int8jmodel int8 @ 1 $work/o.f32"
)
reads=
# The files each program reads from its inputs' folder, where not .npy.
declare -A folder_files=([qynetu]=.bin)
for entry in "${inputs[@]}"; do
  IFS='|' read -r program slot reads template <<<"$entry"
  [[ $programs == *,$program,* ]] || continue
  # quant_forward is a bench program, built where the bench is.
  [[ $program != quant_forward || -x $bin/$program ]] || continue
  [[ $have_jmodel == 1 || $template != *jmodel* && $template != *prototxt* ]] || continue
  [[ $have_pm == 1 || $template != *=pm* ]] || continue
  read -r -a tmpl <<<"$template"
  judge() { try "$program" "$slot" "$1" "$2" "${tmpl[@]}"; }
  judge missing "$work/in/nothere.file"
  # An empty value (an unset shell variable) is not the flag left out. The
  # compile programs' fixed line for an empty --model is kept as it stands.
  # A positional word is named by its place (<inputs.f32>).
  [[ $slot == @ || $slot == --model && $program =~ ^(qynetp|qynett|qypaddle)$ ]] ||
    judge empty_value ""
  judge dangling_link dangling.link
  judge fifo a_fifo
  if [[ $reads == folder || $reads == paddle_folder ]]; then
    judge file_for_folder x.npy
    judge empty_folder empty_folder
    # The inputs of the other programs: .npy where .bin is read, and back.
    [[ $program == qynetu ]] && judge other_inputs npy_inputs
    # Raw values of another count than the input's.
    [[ $program == qynetu ]] && judge wrong_size short_bin_inputs
    [[ $program == qynetp || $program == qynett || $program == calibrator ]] &&
      judge other_inputs bin_inputs
    if [[ $program == qynetp || $program == calibrator ]]; then
      for kind in big_endian fortran objects nhwc; do judge "npy_$kind" "${kind}_inputs"; done
    fi
    if [[ $reads == paddle_folder ]]; then
      for kind in saved_model pdparams_folder; do judge "$kind" "${kind_file[$kind]}"; done
    else
      # A model where the inputs' folder belongs: a folder of another
      # framework's files, or a model file.
      for kind in saved_model onnx h5; do judge "$kind" "${kind_file[$kind]}"; done
    fi
    continue
  fi
  judge empty empty.file
  judge folder empty_folder
  for kind in "${!kind_file[@]}"; do
    f=${kind_file[$kind]}
    [[ ,$reads, == *,$kind,* || $kind == pdparams_folder || ! -e $f ]] && continue
    # A list is text of any form: another kind's text may be a list.
    [[ $reads == text && ( $kind == darknet_cfg* || $kind == jmodel_text* ) ]] && continue
    judge "$kind" "$f"
  done
  f=${kind_file[${reads%%,*}]:-}
  [[ -n $f && -f cut.${f##*.} ]] && judge cut_short "cut.${f##*.}"
  [[ -n $f && -f garbled.${f##*.} ]] && judge garbled "garbled.${f##*.}"
  [[ $reads == text ]] && f=models.list
  [[ -n $f && -f bom.${f##*.} ]] && judge byte_order_mark "bom.${f##*.}"
done
reads=

# An output folder that is one of the inputs: refused, the file left as it was.
outdirs=(
  "qynetp|--model=net.pt --shapes=[1,3,32,32] --target=QY7104X --outdir=@|net.pt"
  "qynett|--model=graph.pb --input_names=input --shapes=[1,6,6,3] --target=QY7104X --outdir=@|graph.pb"
  "qynetd|--model=net.cfg --weight=net.weights --target=QY7104X --outdir=@|net.weights"
  "qynetu|--model=fp_int8.prototxt --weight=fp.int8jmodel --target=QY7104X --outdir=@|fp.int8jmodel"
)
for entry in "${outdirs[@]}"; do
  IFS='|' read -r program template value <<<"$entry"
  [[ $programs == *,$program,* && -e $value ]] || continue
  read -r -a tmpl <<<"$template"
  try "$program" --outdir outdir_is_input "$value" "${tmpl[@]}"
  # "--outdir=~/o": the shell leaves a ~ after the = as it is, which would
  # make a folder named ~ here; the same for the model's path.
  try "$program" --outdir unexpanded_home "~/o" "${tmpl[@]}"
  model=$(printf '%s\n' "${tmpl[@]}" | sed -n 's/^--model=//p')
  mtmpl=()
  for a in "${tmpl[@]}"; do
    [[ $a == --model=* ]] && a="--model=@"
    [[ $a == --outdir=@ ]] && a="--outdir=$work/o"
    mtmpl+=("$a")
  done
  try "$program" --model unexpanded_home "~/$model" "${mtmpl[@]}"
done

# The right model under a name a user may give it: a blank, letters past
# ASCII, bytes that are no UTF-8. The run compiles it whole, or refuses
# naming the file; it never stops in a library's own line.
names=("net with blank" "nét_ünï" $'net\xff\xfe')
name_classes=(name_with_blank name_past_ascii name_not_utf8)
try_name_now() {
  local program=$1 slot=$2 class=$3 value=$4
  shift 4
  local args out rc last
  run_case 120 "$program" "$class" "$value" "$@"
  if [[ -n $problem ]]; then
    :
  elif [[ $rc == 0 && ! -f $case_o/compilation.qymodel ]]; then
    problem="status 0 without a model"
  # A name that is no UTF-8 text is shown with its bytes escaped (\xFF).
  elif [[ $rc != 0 && $last != *"$slot"* && $last != *"$value"* &&
          $last != *"$(printf '%s' "$value" | LC_ALL=C sed 's/\xff/\\xFF/g; s/\xfe/\\xFE/g')"* ]]; then
    problem="a last line that names neither $slot nor $value"
  elif [[ $rc != 0 ]] && find "$case_o" -type f -name '*.qymodel' 2>/dev/null | grep -q .; then
    problem="a model left in the output folder"
  fi
  verdict "$class" "$program ${args[*]}"
}
named=(
  "qynetp|--model|net.pt|--model=@ --shapes=[1,3,32,32] --target=QY7104X --outdir=$work/o"
  "qynett|--model|graph.pb|--model=@ --input_names=input --shapes=[1,6,6,3] --target=QY7104X --outdir=$work/o"
  "qypaddle|--model|pm|--model=@ --shapes=[1,3,16,16] --target=QY7104X --outdir=$work/o"
  "qynetd|--model|net.cfg|--model=@ --weight=net.weights --target=QY7104X --outdir=$work/o"
  "qynetd|--weight|net.weights|--model=net.cfg --weight=@ --target=QY7104X --outdir=$work/o"
  "qynetu|--model|fp_int8.prototxt|--model=@ --weight=fp.int8jmodel --target=QY7104X --outdir=$work/o"
  "qynetu|--weight|fp.int8jmodel|--model=fp_int8.prototxt --weight=@ --target=QY7104X --outdir=$work/o"
)
barrier
mkdir names
for pass in copy try; do
for entry in "${named[@]}"; do
  IFS='|' read -r program slot good template <<<"$entry"
  [[ $programs == *,$program,* && -e $good ]] || continue
  read -r -a tmpl <<<"$template"
  for i in "${!names[@]}"; do
    copy="names/${names[$i]}.${good##*.}"
    [[ $good == pm ]] && copy="names/${names[$i]}"
    # Every copy is made before the first case of them runs.
    [[ $pass == copy ]] && { [[ -e $copy ]] || cp -r "$good" "$copy"; continue; }
    try_name "$program" "$slot" "${name_classes[$i]}" "$copy" "${tmpl[@]}"
  done
done
done

# A value a flag does not take (out of range, misspelt, malformed), in
# every compile program: the last line names the flag, the value or what
# the flag sets (the target, the optimization level, the shape).
compiles=(
  "qynetp|--model=net.pt --shapes=[1,3,32,32] --outdir=$work/o"
  "qynett|--model=graph.pb --input_names=input --shapes=[1,6,6,3] --outdir=$work/o"
  "qynetd|--model=net.cfg --weight=net.weights --outdir=$work/o"
  "qynetu|--model=fp_int8.prototxt --weight=fp.int8jmodel --outdir=$work/o"
)
values=(
  "--target|out_of_range|QY9999" "--target|misspelt|qy7104x" "--target|empty|"
  "--opt|out_of_range|9" "--opt|malformed|1x" "--shapes|malformed|[1,3,,32]"
  "--shapes|out_of_range|[1,3,0,32]" "--descs|malformed|[0,int8,1]"
  "--shapes|negative|[1,3,-32,32]" "--shapes|huge|[1,3,4294967296,32]"
  "--descs|unknown_type|[0,float,0,1]" "--target|no_backend_here|QY7104"
)
own_judge=1
for entry in "${compiles[@]}" "qypaddle|--model=pm --shapes=[1,3,16,16] --outdir=$work/o"; do
  IFS='|' read -r program template <<<"$entry"
  [[ $programs == *,$program,* ]] || continue
  [[ $have_pm == 1 || $template != *=pm* ]] || continue
  read -r -a tmpl <<<"$template"
  for v in "${values[@]}" "--outdir|empty|"; do
    IFS='|' read -r flag class value <<<"$v"
    args=()
    for a in "${tmpl[@]}"; do [[ $a == "$flag="* ]] || args+=("$a"); done
    [[ $flag == --target ]] || args+=(--target=QY7104X)
    word=${flag#--}
    try "$program" "${word%s}" "$class" "$flag=$value" "${args[@]}" @
  done
done
# The calibrator's --target, which takes the chips it quantizes for.
if [[ $programs == *,calibrator,* && $have_jmodel == 1 ]]; then
  for v in "out_of_range|QY9999" "misspelt|qy7104x" "no_8_bit_form|QY7102"; do
    IFS='|' read -r class value <<<"$v"
    try calibrator target "$class" "--target=$value" --model=fp.prototxt --weights=fp.fp32jmodel \
      @ quantize
  done
fi
own_judge=

# A command word a program does not have: the line names the word and the
# commands it takes.
if [[ $have_jmodel == 1 ]]; then
  for entry in "calibrator|quantise|--model=fp.prototxt --weights=fp.fp32jmodel @" \
      "jmodel2text|text|--model=fp.fp32jmodel @"; do
    IFS='|' read -r program word template <<<"$entry"
    [[ $programs == *,$program,* ]] || continue
    read -r -a tmpl <<<"$template"
    try "$program" '<command>' misspelt_command "$word" "${tmpl[@]}"
  done
fi

# A flag of the compile programs given to a program that lacks it: the
# line names the flag and says what the program does instead.
absent=(
  "calibrator|--outdir|--model=fp.prototxt --weights=fp.fp32jmodel @ quantize"
  "jmodel2text|--outdir|--model=fp.fp32jmodel @ net"
)
for entry in "${absent[@]}"; do
  IFS='|' read -r program flag template <<<"$entry"
  [[ $programs == *,$program,* && $have_jmodel == 1 ]] || continue
  read -r -a tmpl <<<"$template"
  try "$program" "$flag" flag_of_another_program "$flag=$work/o" "${tmpl[@]}"
done

# A flag given twice, in every program that takes flags: the parse would
# keep one of them without a word (the first, as written, is @).
twice=(
  "qynetp|--model=net.pt --shapes=[1,3,32,32] --target=QY7104X --outdir=$work/o"
  "qynett|--model=graph.pb --input_names=input --shapes=[1,6,6,3] --target=QY7104X --outdir=$work/o"
  "qypaddle|--model=empty_folder --shapes=[1,3,16,16] --target=QY7104X --outdir=$work/o"
  "qynetd|--model=net.cfg --weight=net.weights --target=QY7104X --outdir=$work/o"
  "qynetd|--mlist=models.list --target=QY7104X --outdir=$work/o"
  "qynetc|--model=m.prototxt --weight=m.caffemodel --target=QY7104X --outdir=$work/o"
  "qynetu|--model=fp_int8.prototxt --weight=fp.int8jmodel --target=QY7104X --outdir=$work/o"
  "calibrator|--model=fp.prototxt --weights=fp.fp32jmodel quantize"
  "jmodel2text|--model=fp.fp32jmodel net"
  "qy_convnet_check|--net reduced --data empty_folder --out $work/o"
)
for entry in "${twice[@]}"; do
  IFS='|' read -r program template <<<"$entry"
  [[ $programs == *,$program,* ]] || continue
  [[ $have_jmodel == 1 || $template != *jmodel* ]] || continue
  read -r -a tmpl <<<"$template"
  flag=${tmpl[0]%%=*}
  # The second time with its value after a blank, as getopt and gflags take it too.
  [[ ${tmpl[0]} == *=* ]] && again=("$flag" "${tmpl[0]#*=}") || again=("${tmpl[0]}" "${tmpl[1]}")
  try "$program" "$flag" given_twice "${tmpl[0]}" "${tmpl[@]}" "${again[@]}"
done

# A word no flag takes, and a flag's name a letter off, in every program
# that takes flags: the run would go on without it, or stop on the parse.
for entry in "${twice[@]}"; do
  IFS='|' read -r program template <<<"$entry"
  [[ $programs == *,$program,* ]] || continue
  [[ $have_jmodel == 1 || $template != *jmodel* ]] || continue
  read -r -a tmpl <<<"$template"
  try "$program" extra stray_argument extra "${tmpl[@]}" @
  flag=${tmpl[0]%%=*}
  # --model as --modle, --net as --nte: its last two letters swapped.
  misspelt=${flag:0:-2}${flag: -1}${flag: -2:1}
  args=("$misspelt${tmpl[0]#"$flag"}" "${tmpl[@]:1}")
  try "$program" "${misspelt#--}" misspelt_flag "$misspelt" "${args[@]}"
done

# A pair of files that do not go together, found only once the run is
# under way (the 8-bit forward of float weights): the run leaves nothing
# beside its inputs, not even an empty dump folder.
if [[ $programs == *,tensor_dumper,* && $have_jmodel == 1 ]]; then
  try tensor_dumper '<weights>' float_weights_in_8_bits fp.fp32jmodel fp_int8.prototxt @ 1 \
    INT8_NEURON
  try tensor_dumper '<weights>' float_weights_in_8_bits fp.fp32jmodel fp.prototxt @ 1 INT8_NEURON
  # ...and the 8-bit jmodel run in float would dump its stored integers.
  for word in float FLOAT_NEURON; do
    try tensor_dumper '<mode>' eight_bits_in_float "$word" fp_int8.prototxt fp.int8jmodel 1 @
  done
fi

# The bench forward's words: a run count that is no whole number above 0,
# a mode word of another spelling.
if [[ $programs == *,quant_forward,* && -x $bin/quant_forward && $have_jmodel == 1 ]]; then
  for entry in "<count>;out_of_range;0;int8" "<count>;malformed;two;int8" \
      "<int8|float>;misspelt;1;INT8"; do
    IFS=';' read -r slot class count mode <<<"$entry"
    try quant_forward "$slot" "$class" "$count $mode" fp_int8.prototxt fp.int8jmodel "$mode" \
      x.bin "$count" "$work/o.f32"
  done
fi

# The weights of another net, in every program that reads a jmodel pair:
# the line names the files and the fix, not a check of the reader.
barrier
if [[ $have_jmodel == 1 ]]; then
  "$python" -c "
import torch
class Other(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.conv = torch.nn.Conv2d(3, 4, 1)
    def forward(self, x): return torch.relu(self.conv(x))
torch.jit.trace(Other().eval(), torch.randn(1, 3, 32, 32)).save('$work/other.pt')" &&
    "$bin/qynetp" --model="$work/other.pt" '--shapes=[1,3,32,32]' --target=QY7104X --mode=1 \
      --outdir="$work/fo" >/dev/null 2>&1 &&
    cp "$work/fo/pytorch_model_qynetp.prototxt" other.prototxt &&
    cp "$work/fo/pytorch_model_qynetp.fp32jmodel" other.fp32jmodel &&
    "$bin/calibrator" --model=other.prototxt --weights=other.fp32jmodel quantize >/dev/null 2>&1 ||
    { echo "cannot make the other net's jmodels"; exit 1; }
  pairs=(
    "qynetu|--weight|--model=fp_int8.prototxt --weight=@ --target=QY7104X --outdir=$work/o|other.int8jmodel"
    "calibrator|--weights|--model=fp.prototxt --weights=@ quantize|other.fp32jmodel"
    "tensor_dumper|<weights>|fp.prototxt @ 1 FLOAT_NEURON|other.fp32jmodel"
    "quant_forward|<weights>|fp_int8.prototxt @ int8 x.bin 1 $work/o.f32|other.int8jmodel"
  )
  for entry in "${pairs[@]}"; do
    IFS='|' read -r program slot template value <<<"$entry"
    [[ $programs == *,$program,* && -x $bin/$program ]] || continue
    read -r -a tmpl <<<"$template"
    try "$program" "$slot" another_nets_weights "$value" "${tmpl[@]}"
  done
fi

# An output that is an input is refused before any work.
barrier
if [[ $programs == *,quant_forward,* && -x $bin/quant_forward && $have_jmodel == 1 ]]; then
  cp x.bin out_is_input.bin
  try quant_forward '<outputs.f32>' output_is_input out_is_input.bin \
    fp_int8.prototxt fp.int8jmodel int8 @ 1 @
  try quant_forward '<outputs.f32>' empty_value "" fp_int8.prototxt fp.int8jmodel int8 x.bin 1 @
  try quant_forward '<prototxt>' empty_value "" @ fp.int8jmodel int8 x.bin 1 "$work/o.f32"
fi
if [[ $programs == *,tensor_dumper,* && $have_jmodel == 1 ]]; then
  try tensor_dumper '<weights>' empty_value "" fp.prototxt @ 1 FLOAT_NEURON
fi

# Every environment variable a compile run reads, given each class of
# value: the run refuses (a non-zero status, its last line names the
# variable), goes on with one line that says how it read the value (note),
# or goes on without a word (quiet), leaving its inputs as they were.
try_env_now() {
  local var=$1 value=$2 class=$3 expect=$4 program=$5 a
  shift 5
  local args=()
  for a in "$@"; do args+=("$(own_out "$a")"); done
  set -- "${args[@]}"
  rm -rf "$case_o"
  snapshot >"$case_o.before"
  local out rc last said
  problem=
  out=$(timeout 120 env "$var=$value" "$bin/$program" "$@" </dev/null 2>&1)
  rc=$?
  last=$(printf '%s\n' "$out" | sed '/^$/d' | tail -n 1)
  said=$(printf '%s\n' "$out" | grep -c -F "$var=")
  if [[ $rc == 124 ]]; then
    problem="it waited 120 s"
  elif printf '%s\n' "$out" | grep -q -e 'Check failure stack trace' -e '^    @ ' -e 'Traceback'; then
    problem="a stack trace"
  elif [[ $expect == refuse ]]; then
    if [[ $rc == 0 ]]; then
      problem="status 0"
    elif [[ $last != *"$var"* || $last == *"Check failed"* ]]; then
      problem="a last line that does not name $var"
    elif find "$case_o" -type f 2>/dev/null | grep -q .; then
      problem="files left in the output folder"
    fi
  elif [[ $rc != 0 ]]; then
    problem="status $rc"
  elif [[ $expect == note && $said != 1 ]]; then
    problem="$said lines name $var=, not one"
  elif [[ $expect == quiet && $said != 0 ]]; then
    problem="$said lines name $var="
  fi
  verdict "env_$class" "$var='$value' $program $*"
}
# variable|class|value|what the run does. The readers the system fixes
# are kept (a switch on for 1, T or t; atoi's numbers; ids split at any
# other character): a value they read another way than it looks is told.
env_cases=(
  "QYCOMPILER_EXPORT_GRAPH|empty||quiet" "QYCOMPILER_EXPORT_GRAPH|unknown_word|yes|note"
  "QYCOMPILER_KEEP_GRAPH_INPUT_DTYPE|unknown_word|on|note"
  "QYCOMPILER_KEEP_GRAPH_OUTPUT_DTYPE|unknown_word|keep|note"
  "USING_GENETIC|empty||note" "USING_GENETIC|off_word|0|note"
  "USING_CPU_TOPK|empty||quiet" "USING_CPU_TOPK|text_for_number|abc|note"
  "USING_CPU_TOPK|out_of_range|99999999999|refuse"
  "USING_CPU_INTERP|text_for_number|yes|note" "USING_CPU_RANDOM_UNIFORM|malformed|1x|note"
  "QY_CONV3D_IC_THRESHOLD|empty||note" "QY_CONV3D_IC_THRESHOLD|text_for_number|abc|note"
  "QYCOMPILER_GROUP_SEARCH_COUNT|empty||note"
  "QYCOMPILER_GROUP_SEARCH_COUNT|out_of_range|-99999999999|refuse"
  "QYCOMPILER_SHOW_LOCAL_DATA|text_for_number|all|note"
  "QYCOMPILER_ONNX_NMS_TPU_ENABLE|text_for_number|true|note"
  "QYCOMPILER_FLOAT16_LAYER_IDS|empty||quiet" "QYCOMPILER_FLOAT16_LAYER_IDS|no_ids|conv|note"
  "QYCOMPILER_BFLOAT16_LAYER_IDS|no_ids|first|note"
  "QYCOMPILER_FORCE_GLOBAL_LAYER_BY_ID|no_ids|x|note"
  "QYCOMPILER_DISABLE_CPU_OFFLOADING|no_ids|none|note"
  "QYCOMPILER_CMP_TOLERANCE|empty||quiet" "QYCOMPILER_CMP_TOLERANCE|one_number|0.99|note"
  "QYCOMPILER_CMP_TOLERANCE|out_of_range|5,0.9|note"
  "QYCOMPILER_LAYER_DTYPE_MODE|unknown_word|half|note"
  "QYCOMPILER_LAYER_DTYPE_MODE|misspelt|AUTO|note"
  "QYCOMPILER_LAYER_DTYPE_FILE|missing|$work/in/nothere.file|note"
  "QYCOMPILER_LAYER_DTYPE_FILE|folder|empty_folder|refuse"
  "QYCOMPILER_LAYER_DTYPE_FILE|fifo|a_fifo|refuse"
  "QYCOMPILER_LAYER_GROUP_FILE|folder|empty_folder|refuse"
  "QYCOMPILER_LAYER_GROUP_FILE|fifo|a_fifo|refuse"
  "QYCOMPILER_PLUGIN_PATH|missing|$work/in/nothere.folder|note"
  "QYCOMPILER_PLUGIN_PATH|file_for_folder|x.npy|note"
  "QYCOMPILER_SET_TENSOR_SHAPE|malformed|input|note"
  "CMODEL_GLOBAL_MEM_SIZE|empty||refuse" "CMODEL_GLOBAL_MEM_SIZE|text_for_number|4G|refuse"
  "CMODEL_GLOBAL_MEM_SIZE|out_of_range|0|refuse"
  "MAX_GLOBAL_MEMORY_BULK|text_for_number|big|refuse"
  "MAX_GLOBAL_MEMORY_BULK|out_of_range|-1|refuse"
  "QYNETP_LOG_LEVEL|text_for_number|verbose|refuse" "QYNETP_LOG_LEVEL|out_of_range|9|refuse"
  "OMP_NUM_THREADS|text_for_number|abc|refuse" "OMP_NUM_THREADS|out_of_range|0|refuse"
  "OMP_NUM_THREADS|negative|-1|refuse" "OMP_NUM_THREADS|malformed|1.5|refuse"
  "OMP_NUM_THREADS|empty||refuse" "OMP_NUM_THREADS|huge|99999999999|refuse"
)
if [[ $programs == *,qynetp,* ]]; then
  for entry in "${env_cases[@]}"; do
    IFS='|' read -r var class value expect <<<"$entry"
    try_env "$var" "$value" "$class" "$expect" qynetp --model=net.pt '--shapes=[1,3,32,32]' \
      --target=QY7104X --outdir="$work/o"
  done
fi
# The core's switches read another way than they look: on qynetp only (a
# note lets the compile run whole).
if [[ $programs == *,qynetp,* ]]; then
  for entry in "QYCOMPILER_STAT_ERR|unknown_word|yes" "QYCOMPILER_DUMP_TENSOR_BY_CPU|no_ids|conv"; do
    IFS='|' read -r var class value <<<"$entry"
    try_env "$var" "$value" "$class" note qynetp --model=net.pt '--shapes=[1,3,32,32]' \
      --target=QY7104X --outdir="$work/o"
  done
fi
# The OpenMP runtime's variable, read by every program as it loads.
omp_runs=(
  "qynett|--model=graph.pb --input_names=input --shapes=[1,6,6,3] --target=QY7104X --outdir=$work/o"
  "qynetd|--model=net.cfg --weight=net.weights --target=QY7104X --outdir=$work/o"
  "qynetu|--model=fp_int8.prototxt --weight=fp.int8jmodel --target=QY7104X --outdir=$work/o"
  "calibrator|--model=fp.prototxt --weights=fp.fp32jmodel quantize"
  "jmodel2text|--model=fp.fp32jmodel net"
  "tensor_dumper|fp.prototxt fp.fp32jmodel 1 FLOAT_NEURON"
  "quant_forward|fp_int8.prototxt fp.int8jmodel int8 x.bin 1 $work/o.f32"
  "qy_convnet_check|--net reduced --data empty_folder --out $work/o"
)
for entry in "${omp_runs[@]}"; do
  IFS='|' read -r program template <<<"$entry"
  [[ $programs == *,$program,* && -x $bin/$program ]] || continue
  [[ $have_jmodel == 1 || $template != *jmodel* ]] || continue
  read -r -a tmpl <<<"$template"
  try_env OMP_NUM_THREADS abc text_for_number refuse "$program" "${tmpl[@]}"
done
# The convolution check program compiles through the core too.
if [[ $programs == *,qy_convnet_check,* ]]; then
  try_env CMODEL_GLOBAL_MEM_SIZE 4G text_for_number refuse qy_convnet_check --net reduced \
    --data empty_folder --out "$work/o"
fi
# The same judge in every compile program: a refusal and a note each.
for entry in "${compiles[@]}"; do
  IFS='|' read -r program template <<<"$entry"
  [[ $program != qynetp && $programs == *,$program,* ]] || continue
  read -r -a tmpl <<<"$template"
  try_env CMODEL_GLOBAL_MEM_SIZE 4G text_for_number refuse "$program" "${tmpl[@]}" --target=QY7104X
  try_env QYCOMPILER_EXPORT_GRAPH yes unknown_word note "$program" "${tmpl[@]}" --target=QY7104X
done

# The variables only one program reads, judged by it before any work (a
# refusal comes before the model is read).
barrier
chmod -x x.npy
if [[ $programs == *,qypaddle,* ]]; then
  for entry in "missing|$work/in/nothere.file" "folder|empty_folder" "empty|" \
      "not_executable|x.npy"; do
    IFS='|' read -r class value <<<"$entry"
    try_env QYPADDLE_PYTHON "$value" "$class" refuse qypaddle --model=empty_folder \
      '--shapes=[1,3,16,16]' --target=QY7104X --outdir="$work/o"
  done
  try_env CMODEL_GLOBAL_MEM_SIZE 4G text_for_number refuse qypaddle --model=empty_folder \
    '--shapes=[1,3,16,16]' --target=QY7104X --outdir="$work/o"
  # The same variables on a model qypaddle compiles: the judge comes before
  # the reference process, and a note leaves the compile going.
  if [[ $have_pm == 1 ]]; then
    pm=(--model=pm '--shapes=[1,3,16,16]' --target=QY7104X --outdir="$work/o")
    # ...and an interpreter that runs but has no PaddlePaddle, or that ends
    # at once without a word.
    for entry in "missing|$work/in/nothere.file" "folder|empty_folder" "not_executable|x.npy" \
        "no_paddle|$python" "ends_silently|/bin/false"; do
      IFS='|' read -r class value <<<"$entry"
      try_env QYPADDLE_PYTHON "$value" "$class" refuse qypaddle "${pm[@]}"
    done
    # The temporary folder of its reference process; a name of bytes that
    # are no UTF-8 text, which PaddlePaddle's Python cannot take.
    latin1_tmp=$work/$(printf 't\xfc')
    mkdir -p "$latin1_tmp"
    for entry in "missing|$work/in/nothere.folder" "file_for_folder|$work/in/x.npy" \
        "not_utf8|$latin1_tmp"; do
      IFS='|' read -r class value <<<"$entry"
      try_env TMPDIR "$value" "$class" refuse qypaddle "${pm[@]}"
    done
    for entry in "${env_cases[@]}"; do
      IFS='|' read -r var class value expect <<<"$entry"
      # The genetic search logs into the working folder by its own rule.
      [[ $var == QYNETP_* || $var == USING_GENETIC ]] && continue
      try_env "$var" "$value" "$class" "$expect" qypaddle "${pm[@]}"
    done
  fi
fi
if [[ $programs == *,quant_forward,* && -x $bin/quant_forward && $have_jmodel == 1 ]]; then
  for entry in "missing|$work/in/nothere.folder" "file_for_folder|x.npy" "empty|"; do
    IFS='|' read -r class value <<<"$entry"
    try_env QUANT_FORWARD_DUMP "$value" "$class" refuse quant_forward fp_int8.prototxt \
      fp.int8jmodel int8 x.bin 1 "$work/o.f32"
  done
fi

barrier
for ((i = 1; i <= case_id; i++)); do cat "$work/res/$i"; done
failed=$(cat "$work/res/"* | grep -c '^FAIL \[')
for class in $(printf '%s\n' "${!class_count[@]}" | sort); do
  echo "  $class: ${class_count[$class]} case(s)"
done
echo "$((ran - failed)) passed, $failed failed"
[[ $ran -gt 0 && $failed == 0 ]]
