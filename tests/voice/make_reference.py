#!/usr/bin/python3
"""Makes the committed fixtures of the speech-to-text tests under tests/fixtures/voice:
the tiny model folders (random, eot, forced) and the reference values of the random one on
hello.wav: the filter bank, the head of the log-mel spectrogram, the logits of the language step
and of a prompt, and the greedy transcript.

  tests/voice/make_reference.py
"""

import json
import os
import subprocess
import sys

import numpy as np

import whisper_reference as ref

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "fixtures", "voice")
HEAD_FRAMES = 200


def main():
    for variant in ["random", "eot", "forced"]:
        subprocess.run([sys.executable, os.path.join(HERE, "make_model.py"),
                        os.path.join(FIXTURES, "tiny-" + variant), "--variant", variant],
                       check=True)
    folder = os.path.join(FIXTURES, "tiny-random")
    config = json.load(open(os.path.join(folder, "config.json")))
    weights = ref.read_safetensors(os.path.join(folder, "model.safetensors"))
    tokenizer = ref.Tokenizer(os.path.join(folder, "tokenizer.json"))

    samples = ref.read_wav_16bit_mono(os.path.join(FIXTURES, "hello.wav"))
    filters = ref.mel_filter_bank(config["num_mel_bins"])
    mel = ref.log_mel_spectrogram(samples, filters)
    frames = mel.shape[1]
    tail = mel[:, HEAD_FRAMES:]
    assert np.all(tail == tail.flat[0]), "the frames past the speech are not all the floor"

    features = ref.encode(weights, config, mel[:, :3000])
    language, sot_logits = ref.choose_language(weights, config, tokenizer, features)
    prompt = [tokenizer.ids["<|startoftranscript|>"], language, tokenizer.ids["<|transcribe|>"],
              tokenizer.ids["<|notimestamps|>"], tokenizer.ids["Ġhello"], tokenizer.ids["Ġworld"]]
    prompt_logits = ref.decode_logits(weights, config, np.array(prompt), features)
    tokens, text = ref.transcribe_window(weights, config, tokenizer, features, language)

    filters.astype("<f4").tofile(os.path.join(FIXTURES, "mel_filters_80.f32"))
    np.ascontiguousarray(mel[:, :HEAD_FRAMES]).astype("<f4").tofile(
        os.path.join(FIXTURES, "log_mel_head.f32"))
    out = {
        "samples": int(len(samples)),
        "frames": int(frames),
        "head_frames": HEAD_FRAMES,
        "tail_value": float(tail.flat[0]),
        "features_first_row": features[0].tolist(),
        "features_last_row": features[-1].tolist(),
        "language": int(language),
        "sot_logits": sot_logits.tolist(),
        "prompt": prompt,
        "prompt_logits": prompt_logits.tolist(),
        "greedy_tokens": tokens,
        "text": text,
    }
    with open(os.path.join(FIXTURES, "reference.json"), "w") as f:
        json.dump(out, f)
    print(f"language {language}, {len(tokens)} tokens, text {text!r}")


if __name__ == "__main__":
    main()
