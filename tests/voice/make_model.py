#!/usr/bin/python3
"""Writes a speech model folder (config.json, tokenizer.json, model.safetensors) with random weights.

  make_model.py OUT_DIR [--shape tiny|base] [--variant random|eot|forced] [--seed N]
                [--no-languages]

"tiny" is a few dimensions and one layer, for the tests; "base" has the published base model's
shapes, for the benchmark. The variants "eot" and "forced" make the decoder's last hidden state a
constant vector b (final layer norm weight 0, bias b) and point chosen token embeddings along b, so
the decoder always picks the same token: end-of-text ("eot"), or one word ("forced"), with a
suppressed id and <|notimestamps|> scoring higher still.
"""

import argparse
import json
import os
import struct

import numpy as np

from whisper_reference import LANGUAGES

SPECIALS_BEFORE = ["<|endoftext|>", "<|startoftranscript|>"]
SPECIALS_AFTER = ["<|translate|>", "<|transcribe|>", "<|startoflm|>", "<|startofprev|>",
                  "<|nocaptions|>", "<|notimestamps|>", "<|0.00|>", "<|0.02|>"]
WORDS = ["Ġhello", "Ġworld", "Ġhi", "hello", "Ġthe", "Ġvoice"]


def byte_tokens():
    bs = list(range(ord("!"), ord("~") + 1)) + list(range(ord("¡"), ord("¬") + 1))
    bs += list(range(ord("®"), ord("ÿ") + 1))
    cs = bs[:]
    n = 0
    for b in range(256):
        if b not in bs:
            bs.append(b)
            cs.append(256 + n)
            n += 1
    return [chr(c) for c in cs]


def make_tokenizer(vocab_size, languages):
    regular = byte_tokens() + WORDS
    specials = SPECIALS_BEFORE + ([f"<|{c}|>" for c in LANGUAGES] + ["<|ko|>"] if languages else [])
    specials += SPECIALS_AFTER
    fill = vocab_size - len(regular) - len(specials)
    assert fill >= 0
    # The base shape fills its vocabulary with plain tokens before the specials, as the real one has.
    regular += [f"tok{i}" for i in range(fill)]
    vocab = {t: i for i, t in enumerate(regular)}
    added = [{"id": len(regular) + i, "content": t, "single_word": False, "lstrip": False,
              "rstrip": False, "normalized": False, "special": True} for i, t in enumerate(specials)]
    merges = ["Ġ h", "Ġh e", "Ġhe l", "Ġhel l", "Ġhell o"]
    return {"version": "1.0", "truncation": None, "padding": None, "added_tokens": added,
            "normalizer": None, "pre_tokenizer": {"type": "ByteLevel", "add_prefix_space": False},
            "post_processor": None, "decoder": {"type": "ByteLevel"},
            "model": {"type": "BPE", "vocab": vocab, "merges": merges}}


def write_safetensors(path, tensors):
    header = {"__metadata__": {"format": "pt"}}
    offset = 0
    blobs = []
    for name, array in tensors.items():
        blob = np.ascontiguousarray(array, dtype="<f4").tobytes()
        header[name] = {"dtype": "F32", "shape": list(array.shape),
                        "data_offsets": [offset, offset + len(blob)]}
        offset += len(blob)
        blobs.append(blob)
    text = json.dumps(header, separators=(",", ":")).encode()
    text += b" " * ((8 - len(text) % 8) % 8)
    with open(path, "wb") as f:
        f.write(struct.pack("<Q", len(text)))
        f.write(text)
        for blob in blobs:
            f.write(blob)


def attention_weights(rng, prefix, d, scale):
    t = {}
    for proj in ["q_proj", "k_proj", "v_proj", "out_proj"]:
        t[f"{prefix}.{proj}.weight"] = rng.normal(0, scale, (d, d))
        if proj != "k_proj":
            t[f"{prefix}.{proj}.bias"] = rng.normal(0, scale, d)
    return t


def norm_weights(rng, prefix, d):
    return {f"{prefix}.weight": 1 + rng.normal(0, 0.1, d), f"{prefix}.bias": rng.normal(0, 0.1, d)}


def make_weights(rng, c, ffn, scale):
    d, mels = c["d_model"], c["num_mel_bins"]
    t = {}
    e = "model.encoder."
    t[e + "conv1.weight"] = rng.normal(0, scale, (d, mels, 3))
    t[e + "conv1.bias"] = rng.normal(0, scale, d)
    t[e + "conv2.weight"] = rng.normal(0, scale, (d, d, 3))
    t[e + "conv2.bias"] = rng.normal(0, scale, d)
    t[e + "embed_positions.weight"] = rng.normal(0, scale, (c["max_source_positions"], d))
    for i in range(c["encoder_layers"]):
        lp = f"{e}layers.{i}."
        t.update(attention_weights(rng, lp + "self_attn", d, scale))
        t.update(norm_weights(rng, lp + "self_attn_layer_norm", d))
        t.update(norm_weights(rng, lp + "final_layer_norm", d))
        t[lp + "fc1.weight"] = rng.normal(0, scale, (ffn, d))
        t[lp + "fc1.bias"] = rng.normal(0, scale, ffn)
        t[lp + "fc2.weight"] = rng.normal(0, scale, (d, ffn))
        t[lp + "fc2.bias"] = rng.normal(0, scale, d)
    t.update(norm_weights(rng, e + "layer_norm", d))
    p = "model.decoder."
    t[p + "embed_tokens.weight"] = rng.normal(0, 1.0, (c["vocab_size"], d))
    t[p + "embed_positions.weight"] = rng.normal(0, scale, (c["max_target_positions"], d))
    for i in range(c["decoder_layers"]):
        lp = f"{p}layers.{i}."
        t.update(attention_weights(rng, lp + "self_attn", d, scale))
        t.update(attention_weights(rng, lp + "encoder_attn", d, scale))
        for n in ["self_attn_layer_norm", "encoder_attn_layer_norm", "final_layer_norm"]:
            t.update(norm_weights(rng, lp + n, d))
        t[lp + "fc1.weight"] = rng.normal(0, scale, (ffn, d))
        t[lp + "fc1.bias"] = rng.normal(0, scale, ffn)
        t[lp + "fc2.weight"] = rng.normal(0, scale, (d, ffn))
        t[lp + "fc2.bias"] = rng.normal(0, scale, d)
    t.update(norm_weights(rng, p + "layer_norm", d))
    return t


def force(t, tokenizer, c, variant, rng):
    ids = {a["content"]: a["id"] for a in tokenizer["added_tokens"]}
    ids.update(tokenizer["model"]["vocab"])
    d = c["d_model"]
    b = rng.normal(0, 1, d)
    b /= np.linalg.norm(b)
    t["model.decoder.layer_norm.weight"] = np.zeros(d)
    t["model.decoder.layer_norm.bias"] = b
    embed = t["model.decoder.embed_tokens.weight"] * 0.05
    embed[ids["<|notimestamps|>"]] = 10 * b
    embed[c["suppress_tokens"][0]] = 9 * b
    if variant == "eot":
        embed[ids["<|endoftext|>"]] = 5 * b
        if "<|fr|>" in ids:
            embed[ids["<|fr|>"]] = 3 * b
    else:
        embed[ids["Ġhi"]] = 5 * b
        if "<|de|>" in ids:
            embed[ids["<|de|>"]] = 3 * b
    t["model.decoder.embed_tokens.weight"] = embed


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--shape", choices=["tiny", "base"], default="tiny")
    ap.add_argument("--variant", choices=["random", "eot", "forced"], default="random")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--no-languages", action="store_true")
    args = ap.parse_args()

    if args.shape == "tiny":
        c = {"num_mel_bins": 80, "max_source_positions": 1500, "d_model": 8,
             "encoder_attention_heads": 2, "encoder_layers": 1, "max_target_positions": 232,
             "decoder_attention_heads": 2, "decoder_layers": 1, "encoder_ffn_dim": 16,
             "decoder_ffn_dim": 16}
        tokens = 256 + len(WORDS) + len(SPECIALS_BEFORE) + len(SPECIALS_AFTER)
        c["vocab_size"] = tokens + (0 if args.no_languages else len(LANGUAGES) + 1)
        scale = 0.3
    else:
        c = {"num_mel_bins": 80, "max_source_positions": 1500, "d_model": 512,
             "encoder_attention_heads": 8, "encoder_layers": 6, "max_target_positions": 448,
             "decoder_attention_heads": 8, "decoder_layers": 6, "encoder_ffn_dim": 2048,
             "decoder_ffn_dim": 2048, "vocab_size": 51865}
        scale = 0.02
    tokenizer = make_tokenizer(c["vocab_size"], not args.no_languages)
    # Ids the decoder may never produce: a plain word and <|translate|>.
    c["suppress_tokens"] = [tokenizer["model"]["vocab"]["Ġthe"],
                            next(a["id"] for a in tokenizer["added_tokens"]
                                 if a["content"] == "<|translate|>")]
    c["model_type"] = "whisper"

    rng = np.random.default_rng(args.seed)
    weights = make_weights(rng, c, c["encoder_ffn_dim"], scale)
    if args.variant != "random":
        force(weights, tokenizer, c, args.variant, rng)

    os.makedirs(args.out, exist_ok=True)
    with open(os.path.join(args.out, "config.json"), "w") as f:
        json.dump(c, f, indent=1)
    with open(os.path.join(args.out, "tokenizer.json"), "w", encoding="utf-8") as f:
        json.dump(tokenizer, f, ensure_ascii=False)
    write_safetensors(os.path.join(args.out, "model.safetensors"),
                      {k: v.astype(np.float32) for k, v in weights.items()})


if __name__ == "__main__":
    main()
