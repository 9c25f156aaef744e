"""Downloads a trained model from the Hugging Face hub by name and traces it
at batch 1 for qynetp, with a real input: token ids of a sentence from the
model's own tokenizer for text models, skimage's astronaut photograph through
the model's own image processor for vision models, the log-mel features of a
chirp for whisper's encoder.

  hf_zoo.py MODEL OUTDIR [--onnx]

writes OUTDIR/net.pt, OUTDIR/input<k>.npy (the traced inputs) and
OUTDIR/args (qynetp's --shapes and --descs for them, one per line).
--onnx also exports the saved module with the same inputs through
torch.onnx.export to OUTDIR/net.onnx, for the peer compilers of
bench/compile_vs_peers.sh; an export that fails leaves no net.onnx and its
reason in OUTDIR/onnx.error (the trace itself still succeeds). Runs in
the venv of qynetp/hf-requirements.txt (the system's torch 1.13), or in
bench/torch2_zoo.sh's with a torch 2.x. Text models are traced with eager
attention: the fused attention operator is not one the linked libtorch
knows; MODEL:sdpa traces one with its default attention instead.

Besides hub models: torchvision/resnet18 (torchvision's resnet18 with
timm/resnet18.a1_in1k's trained weights, on the photograph),
torchvision/resnet18:scripted (the same through torch.jit.script),
local/small_cnn (the seeded small CNN of qynetp/tools/make_traced_model.py)
and local/transformer_encoder (torch.nn.TransformerEncoder, two batch-first
layers, on 16 tokens of width 64).
"""
import os
import sys

import numpy as np
import torch

SENTENCE = ("The quick brown fox jumps over the lazy dog while the compiler turns trained "
            "networks into programs for the chip.")
TEXT_LEN = {"distilbert/distilgpt2": 64}


class Outputs(torch.nn.Module):
    """The model's first result as one tensor (traces return tuples)."""

    def __init__(self, model, pick):
        super().__init__()
        self.model = model
        self.pick = pick

    def forward(self, *xs):
        return self.pick(self.model(*xs))


def first(r):
    if isinstance(r, (tuple, list)):
        return r[0]
    if hasattr(r, "last_hidden_state") and getattr(r, "logits", None) is None:
        return r.last_hidden_state
    return r.logits if hasattr(r, "logits") else r


def eager(cls, name, **kw):
    if SDPA:
        return cls.from_pretrained(name, **kw)
    try:
        return cls.from_pretrained(name, attn_implementation="eager", **kw)
    except (TypeError, ValueError):
        return cls.from_pretrained(name, **kw)


def image():
    import skimage.data
    from PIL import Image
    return Image.fromarray(skimage.data.astronaut())


def text_inputs(name, with_mask):
    from transformers import AutoTokenizer
    tok = AutoTokenizer.from_pretrained(name)
    n = TEXT_LEN.get(name, 128)
    if tok.pad_token is None:
        tok.pad_token = tok.eos_token
    enc = tok(SENTENCE, padding="max_length", truncation=True, max_length=n, return_tensors="pt")
    if not with_mask:
        # A causal model without padding: the sentence repeated to n tokens.
        ids = tok(" ".join([SENTENCE] * 8), return_tensors="pt")["input_ids"][:, :n]
        return (ids,), len(tok)
    return (enc["input_ids"], enc["attention_mask"]), len(tok)


def make_traced_model():
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "qynetp",
                                    "tools"))
    import make_traced_model as mk
    return mk


def photograph_224():
    """The astronaut's middle square at 224x224, ImageNet's scaling."""
    import skimage.data
    import skimage.transform
    img = skimage.data.astronaut()[:, 56:456]
    x = skimage.transform.resize(img, (224, 224), anti_aliasing=True).astype(np.float32)
    x = (x - np.array([0.485, 0.456, 0.406], np.float32)) / np.array([0.229, 0.224, 0.225],
                                                                      np.float32)
    return torch.from_numpy(np.ascontiguousarray(x.transpose(2, 0, 1)[None]))


def build(name):
    """(module, example inputs, upper bounds of integer inputs or None); a
    module that is already a ScriptModule is saved as it is."""
    if name.startswith("torchvision/resnet18"):
        from huggingface_hub import hf_hub_download
        mk = make_traced_model()
        m = mk.build("resnet18", 224)
        m.load_state_dict(mk.load_weights(hf_hub_download("timm/resnet18.a1_in1k",
                                                          "model.safetensors")), strict=True)
        m = m.eval()
        if name.endswith(":scripted"):
            m = torch.jit.script(m)
        return m, (photograph_224(),), None
    if name == "local/small_cnn":
        mk = make_traced_model()
        m = mk.SmallCNN()
        mk.randomise_batch_norm(m)
        return m, (torch.rand(1, 3, 32, 32),), None
    if name == "local/transformer_encoder":
        layer = torch.nn.TransformerEncoderLayer(64, 4, dim_feedforward=128, batch_first=True)
        m = torch.nn.TransformerEncoder(layer, 2, enable_nested_tensor=False)
        return m, (torch.rand(1, 16, 64),), None
    import transformers as tf
    if name.startswith("timm/"):
        import timm
        m = timm.create_model("hf-hub:" + name, pretrained=True)
        cfg = timm.data.resolve_data_config({}, model=m)
        x = timm.data.create_transform(**cfg)(image().convert("RGB")).unsqueeze(0)
        return m, (x,), None
    if name in ("google/vit-base-patch16-224", "microsoft/resnet-50"):
        proc = tf.AutoImageProcessor.from_pretrained(name)
        cls = tf.AutoModelForImageClassification
        m = eager(cls, name) if "vit" in name else cls.from_pretrained(name)
        x = proc(images=image(), return_tensors="pt")["pixel_values"]
        return Outputs(m, first), (x,), None
    if name.startswith("openai/whisper-"):
        fe = tf.WhisperFeatureExtractor.from_pretrained(name)
        t = np.arange(16000 * 3) / 16000.0
        audio = 0.3 * np.sin(2 * np.pi * (200 + 300 * t) * t).astype(np.float32)
        x = fe(audio, sampling_rate=16000, return_tensors="pt")["input_features"]
        enc = eager(tf.WhisperModel, name).get_encoder()
        return Outputs(enc, first), (x,), None
    if name == "google-t5/t5-small":
        ins, vocab = text_inputs(name, True)
        return Outputs(eager(tf.T5EncoderModel, name), first), ins, [vocab, 2]
    if name == "HuggingFaceTB/SmolLM2-135M-Instruct":
        # The system and user turns in the model's chat form (ChatML, written
        # out: the template needs jinja2), the last 32 tokens.
        tok = tf.AutoTokenizer.from_pretrained(name)
        chat = ("<|im_start|>system\nYou are a helpful AI assistant named SmolLM, trained by "
                "Hugging Face<|im_end|>\n<|im_start|>user\n%s<|im_end|>\n"
                "<|im_start|>assistant\n" % SENTENCE)
        ids = tok(chat, return_tensors="pt")["input_ids"][:, -32:]
        m = eager(tf.AutoModelForCausalLM, name, use_cache=False)
        return Outputs(m, first), (ids, torch.ones_like(ids)), [len(tok), 2]
    if name == "facebook/bart-large-mnli":
        # A premise and a hypothesis, as zero-shot classification pairs them.
        tok = tf.AutoTokenizer.from_pretrained(name)
        enc = tok(SENTENCE, "This example is about computers.", return_tensors="pt")
        m = eager(tf.AutoModelForSequenceClassification, name)
        return Outputs(m, first), (enc["input_ids"], enc["attention_mask"]), [len(tok), 2]
    if name == "distilbert/distilgpt2":
        ins, vocab = text_inputs(name, False)
        m = eager(tf.AutoModelForCausalLM, name, use_cache=False)
        return Outputs(m, first), ins, [vocab]
    ins, vocab = text_inputs(name, True)
    return Outputs(eager(tf.AutoModel, name), first), ins, [vocab, 2]


def export_onnx(module, ins, out):
    """The module that qynetp gets, at the same inputs and static shapes;
    written under a temporary name so a failed export leaves nothing."""
    path, tmp, err = (os.path.join(out, f) for f in ("net.onnx", "net.onnx.tmp", "onnx.error"))
    for f in (path, tmp, err):
        if os.path.exists(f):
            os.remove(f)
    try:
        with torch.no_grad():
            torch.onnx.export(module, ins, tmp, opset_version=14,
                              input_names=["input%d" % k for k in range(len(ins))],
                              output_names=["output"])
        os.replace(tmp, path)
    except Exception as e:  # noqa: BLE001 - any exporter failure is the model's line
        if os.path.exists(tmp):
            os.remove(tmp)
        reason = " ".join(("%s: %s" % (type(e).__name__, e)).split())[:240]
        with open(err, "w") as f:
            f.write(reason + "\n")


SDPA = False


def main():
    global SDPA
    args = sys.argv[1:]
    onnx = "--onnx" in args
    args = [a for a in args if a != "--onnx"]
    if len(args) != 2:
        sys.exit(__doc__)
    name, out = args
    if name.endswith(":sdpa"):
        name, SDPA = name[:-len(":sdpa")], True
    os.makedirs(out, exist_ok=True)
    torch.manual_seed(0)
    m, ins, bounds = build(name)
    m = m.eval()
    print("torch", torch.__version__)
    if isinstance(m, torch.jit.ScriptModule):
        saved = m
    else:
        with torch.no_grad():
            saved = torch.jit.trace(m, ins, check_trace=False, strict=False)
    saved.save(os.path.join(out, "net.pt"))
    shapes, descs = [], []
    for k, x in enumerate(ins):
        np.save(os.path.join(out, "input%d.npy" % k), x.numpy())
        shapes.append(str(list(x.shape)).replace(" ", ""))
        if x.dtype == torch.int64:
            descs.append("[%d, int64, 0, %d]" % (k, bounds[k]))
    with open(os.path.join(out, "args"), "w") as f:
        f.write(",".join(shapes) + "\n" + ", ".join(descs) + "\n")
    if onnx:
        export_onnx(saved, ins, out)


if __name__ == "__main__":
    main()
