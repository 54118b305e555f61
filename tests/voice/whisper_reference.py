"""Reference computations for the speech-to-text code, in plain numpy.

Everything here is written from the formulas the C++ follows (filter bank, log-mel front end, the
encoder and decoder of the network, greedy decoding, byte-level token decoding), vectorised and in
a different order, so that the C++ is checked against an independent computation.
"""

import json
import math
import struct
import wave

import numpy as np

SAMPLE_RATE = 16000
N_FFT = 400
HOP = 160
LANGUAGES = ["en", "fr", "de", "es", "it", "pt", "nl", "ar", "zh", "ja", "ru", "pl"]


def read_wav_16bit_mono(path):
    with wave.open(str(path), "rb") as w:
        assert w.getsampwidth() == 2 and w.getnchannels() == 1 and w.getframerate() == SAMPLE_RATE
        data = w.readframes(w.getnframes())
    return np.frombuffer(data, dtype="<i2").astype(np.float32) / np.float32(32768.0)


def mel_filter_bank(n_mels):
    freqs = np.arange(N_FFT // 2 + 1, dtype=np.float64) * SAMPLE_RATE / N_FFT
    mels = np.arange(n_mels + 2, dtype=np.float64) * 45.245640471924965 / (n_mels + 1)
    hz = np.where(
        mels < 14.999999999999998,
        mels * 66.66666666666667,
        1000.0 * np.exp((mels - 14.999999999999998) * 0.06875177742094912),
    )
    lower = (freqs[None, :] - hz[:-2, None]) / (hz[1:-1, None] - hz[:-2, None])
    upper = (hz[2:, None] - freqs[None, :]) / (hz[2:, None] - hz[1:-1, None])
    weights = np.maximum(0.0, np.minimum(lower, upper))
    weights *= (2.0 / (hz[2:] - hz[:-2]))[:, None]
    return weights.astype(np.float32)


def log_mel_spectrogram(samples, filters):
    n_frames = len(samples) // HOP
    if n_frames % 1500:
        n_frames += 1500 - n_frames % 1500
    n_frames += 1500
    padded = np.zeros(n_frames * HOP + N_FFT, dtype=np.float32)
    padded[: len(samples)] = samples
    window = (0.5 * (1 - np.cos(2 * np.pi * np.arange(N_FFT, dtype=np.float32) / N_FFT))).astype(
        np.float32
    )
    idx = np.arange(n_frames)[:, None] * HOP + np.arange(N_FFT)[None, :]
    frames = padded[idx].astype(np.float64) * window.astype(np.float64)
    spectrum = np.fft.fft(frames, axis=1)
    power = spectrum.real**2 + spectrum.imag**2
    folded = power[:, : N_FFT // 2 + 1].copy()
    folded[:, 1 : N_FFT // 2] += power[:, N_FFT - 1 : N_FFT // 2 : -1]
    mel = filters.astype(np.float64) @ folded.T
    log = np.log10(np.maximum(mel, 1e-10))
    log = np.maximum(log, log.max() - 8.0) / 4.0 + 1.0
    return log.astype(np.float32)


# ---- the network -------------------------------------------------------------------------------


def layer_norm(x, w, b):
    mean = x.mean(axis=-1, keepdims=True)
    var = ((x - mean) ** 2).mean(axis=-1, keepdims=True)
    return ((x - mean) / np.sqrt(var + 1e-5)) * w + b


def gelu(x):
    erf = np.vectorize(math.erf, otypes=[np.float64])
    return (0.5 * x * (1.0 + erf(x / math.sqrt(2.0)))).astype(np.float32)


def linear(x, weights, name, bias=True):
    y = x @ weights[name + ".weight"].T
    if bias:
        y = y + weights[name + ".bias"]
    return y


def attention(x, kv, weights, name, heads, causal):
    q = linear(x, weights, name + ".q_proj")
    k = linear(kv, weights, name + ".k_proj", bias=False)
    v = linear(kv, weights, name + ".v_proj")
    t, d = q.shape
    hd = d // heads
    q = q.reshape(t, heads, hd).transpose(1, 0, 2) * (hd**-0.5)
    k = k.reshape(kv.shape[0], heads, hd).transpose(1, 0, 2)
    v = v.reshape(kv.shape[0], heads, hd).transpose(1, 0, 2)
    scores = q @ k.transpose(0, 2, 1)
    if causal:
        mask = np.triu(np.ones((t, kv.shape[0]), dtype=bool), k=1)
        scores = np.where(mask[None], -np.inf, scores)
    scores = scores - scores.max(axis=-1, keepdims=True)
    p = np.exp(scores)
    p = p / p.sum(axis=-1, keepdims=True)
    out = (p @ v).transpose(1, 0, 2).reshape(t, d)
    return linear(out, weights, name + ".out_proj")


def conv1d(x, w, b, stride):
    # x: (channels, frames); w: (out, in, 3); padding 1 on both sides.
    c, n = x.shape
    padded = np.zeros((c, n + 2), dtype=np.float32)
    padded[:, 1:-1] = x
    n_out = (n + 2 - 3) // stride + 1
    cols = np.stack([padded[:, j * stride : j * stride + 3].reshape(-1) for j in range(n_out)])
    return cols @ w.reshape(w.shape[0], -1).T + b  # (n_out, out)


def encode(weights, config, mel):
    p = "model.encoder."
    x = gelu(conv1d(mel, weights[p + "conv1.weight"], weights[p + "conv1.bias"], 1))
    x = gelu(conv1d(x.T, weights[p + "conv2.weight"], weights[p + "conv2.bias"], 2))
    x = x + weights[p + "embed_positions.weight"][: x.shape[0]]
    heads = config["encoder_attention_heads"]
    for i in range(config["encoder_layers"]):
        lp = p + f"layers.{i}."
        h = layer_norm(x, weights[lp + "self_attn_layer_norm.weight"], weights[lp + "self_attn_layer_norm.bias"])
        x = x + attention(h, h, weights, lp + "self_attn", heads, False)
        h = layer_norm(x, weights[lp + "final_layer_norm.weight"], weights[lp + "final_layer_norm.bias"])
        x = x + linear(gelu(linear(h, weights, lp + "fc1")), weights, lp + "fc2")
    return layer_norm(x, weights[p + "layer_norm.weight"], weights[p + "layer_norm.bias"]).astype(
        np.float32
    )


def decode_logits(weights, config, tokens, features):
    p = "model.decoder."
    embed = weights[p + "embed_tokens.weight"]
    x = embed[tokens] + weights[p + "embed_positions.weight"][: len(tokens)]
    heads = config["decoder_attention_heads"]
    for i in range(config["decoder_layers"]):
        lp = p + f"layers.{i}."
        h = layer_norm(x, weights[lp + "self_attn_layer_norm.weight"], weights[lp + "self_attn_layer_norm.bias"])
        x = x + attention(h, h, weights, lp + "self_attn", heads, True)
        h = layer_norm(x, weights[lp + "encoder_attn_layer_norm.weight"], weights[lp + "encoder_attn_layer_norm.bias"])
        x = x + attention(h, features, weights, lp + "encoder_attn", heads, False)
        h = layer_norm(x, weights[lp + "final_layer_norm.weight"], weights[lp + "final_layer_norm.bias"])
        x = x + linear(gelu(linear(h, weights, lp + "fc1")), weights, lp + "fc2")
    x = layer_norm(x, weights[p + "layer_norm.weight"], weights[p + "layer_norm.bias"])
    return (x @ embed.T).astype(np.float32)


# ---- files -------------------------------------------------------------------------------------


def read_safetensors(path):
    raw = open(path, "rb").read()
    (n,) = struct.unpack("<Q", raw[:8])
    header = json.loads(raw[8 : 8 + n])
    data = raw[8 + n :]
    out = {}
    for name, info in header.items():
        if name == "__metadata__":
            continue
        begin, end = info["data_offsets"]
        assert info["dtype"] == "F32"
        out[name] = np.frombuffer(data[begin:end], dtype="<f4").reshape(info["shape"])
    return out


def byte_decoder():
    bs = list(range(ord("!"), ord("~") + 1)) + list(range(ord("¡"), ord("¬") + 1))
    bs += list(range(ord("®"), ord("ÿ") + 1))
    cs = bs[:]
    n = 0
    for b in range(256):
        if b not in bs:
            bs.append(b)
            cs.append(256 + n)
            n += 1
    return {chr(c): b for b, c in zip(bs, cs)}


class Tokenizer:
    def __init__(self, path):
        data = json.load(open(path, encoding="utf-8"))
        self.ids = dict(data["model"]["vocab"])
        self.text = {i: t for t, i in self.ids.items()}
        self.special = set()
        for added in data["added_tokens"]:
            self.ids[added["content"]] = added["id"]
            self.text[added["id"]] = added["content"]
            if added["special"]:
                self.special.add(added["id"])
        self.bytes = byte_decoder()

    def decode(self, ids):
        out = bytearray()
        for i in ids:
            if i in self.special:
                continue
            out += bytes(self.bytes[c] for c in self.text[i])
        return out.decode("utf-8", errors="replace")


def transcribe_window(weights, config, tokenizer, features, language):
    sot = tokenizer.ids["<|startoftranscript|>"]
    eot = tokenizer.ids["<|endoftext|>"]
    prompt = [sot, language, tokenizer.ids["<|transcribe|>"], tokenizer.ids["<|notimestamps|>"]]
    mask = np.zeros(config["vocab_size"], dtype=np.float32)
    mask[config["suppress_tokens"]] = -np.inf
    mask[tokenizer.ids["<|notimestamps|>"]] = -np.inf
    tokens = list(prompt)
    while len(tokens) - len(prompt) < 224:
        logits = decode_logits(weights, config, np.array(tokens), features)[-1] + mask
        best = int(np.argmax(logits))
        if best == eot:
            break
        tokens.append(best)
    return tokens[len(prompt) :], tokenizer.decode(tokens[len(prompt) :]).strip()


def choose_language(weights, config, tokenizer, features):
    sot = tokenizer.ids["<|startoftranscript|>"]
    logits = decode_logits(weights, config, np.array([sot]), features)[0]
    candidates = [tokenizer.ids[f"<|{c}|>"] for c in LANGUAGES if f"<|{c}|>" in tokenizer.ids]
    best = candidates[0]
    for c in candidates[1:]:
        if logits[c] >= logits[best]:
            best = c
    return best, logits
