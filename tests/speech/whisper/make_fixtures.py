#!/usr/bin/env python3
"""Makes the fixtures of the Whisper tests from the reference implementation (transformers + torch).

Run once, by hand, in a virtual environment that has them (never at test time):
    python3 -m venv /tmp/whisper-ref && /tmp/whisper-ref/bin/pip install transformers torch numpy
    /tmp/whisper-ref/bin/python tests/speech/whisper/make_fixtures.py MODELS_FOLDER
MODELS_FOLDER holds whisper-tiny/ with the model's files from the hub.
"""
import json
import pathlib
import subprocess
import sys
import tempfile
import wave

import numpy as np
import torch
from transformers import WhisperFeatureExtractor, WhisperForConditionalGeneration

HERE = pathlib.Path(__file__).resolve().parent / "fixtures"
LIBRIVOX = pathlib.Path("/usr/share/pocketsphinx/test/data/librivox")
CLIP = "sense_and_sensibility_01_austen_64kb-0880.wav"  # "he was not an ill disposed young man"


def read_wav(path):
    with wave.open(str(path)) as w:
        assert w.getframerate() == 16000 and w.getnchannels() == 1 and w.getsampwidth() == 2
        return np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float32) / 32768.0


def speak(text, out):
    with tempfile.TemporaryDirectory() as tmp:
        raw = pathlib.Path(tmp) / "raw.wav"
        subprocess.run(["espeak-ng", "-v", "en-us", "-s", "150", "-w", str(raw), text], check=True)
        subprocess.run(["sox", "-D", str(raw), "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer",
                        str(out)], check=True)


def mel_fixture(fe):
    wav = HERE / "hello.wav"
    speak("hello world", wav)
    pcm = read_wav(wav)
    whole = fe(pcm, sampling_rate=16000, padding="longest", return_tensors="np").input_features[0]
    padded = fe(pcm, sampling_rate=16000, return_tensors="np").input_features[0]
    frames = len(pcm) // 160
    whole.astype("<f4").tofile(HERE / "hello_mel.f32")
    # The padded spectrogram's opening: the clip and 20 frames of the silence after it.
    np.ascontiguousarray(padded[:, :frames + 20]).astype("<f4").tofile(HERE / "hello_mel_padded_head.f32")
    return {"samples": len(pcm), "frames": int(whole.shape[1]), "padded_frames": int(padded.shape[1]),
            "head_frames": frames + 20}


def model_fixture(fe, folder):
    model = WhisperForConditionalGeneration.from_pretrained(folder).eval()
    pcm = read_wav(LIBRIVOX / CLIP)
    feats = torch.from_numpy(fe(pcm, sampling_rate=16000, return_tensors="np").input_features)
    cfg = model.generation_config
    with torch.no_grad():
        enc = model.model.encoder(feats).last_hidden_state[0]
        rows = {str(r): enc[r, :8].tolist() for r in (0, 1, 75, 149, 1499)}
        # Language: the first step after <|startoftranscript|>, over the language tokens.
        sot = model.config.decoder_start_token_id
        logits = model(encoder_outputs=(enc[None],), decoder_input_ids=torch.tensor([[sot]])).logits[0, -1]
        lang_ids = list(cfg.lang_to_id.values())
        lang_logp = torch.log_softmax(logits[lang_ids], -1)
        best = int(torch.argmax(lang_logp))
        language = [k for k, v in cfg.lang_to_id.items() if v == lang_ids[best]][0]
        # Greedy steps after the forced start, with the generation config's suppression.
        prefix = [sot, cfg.lang_to_id["<|en|>"], cfg.task_to_id["transcribe"], cfg.no_timestamps_token_id]
        ids = list(prefix)
        steps = []
        for step in range(40):
            out = model(encoder_outputs=(enc[None],), decoder_input_ids=torch.tensor([ids])).logits[0, -1]
            out[cfg.suppress_tokens] = -float("inf")
            if step == 0:
                out[cfg.begin_suppress_tokens] = -float("inf")
            logp = torch.log_softmax(out, -1)
            tok = int(torch.argmax(logp))
            if step < 3:
                top = torch.topk(logp, 5)
                steps.append({"top_ids": top.indices.tolist(), "top_logprobs": top.values.tolist()})
            ids.append(tok)
            if tok == model.config.eos_token_id:
                break
        gen = model.generate(feats, language="en", task="transcribe", return_timestamps=False)[0].tolist()
    return {
        "clip": CLIP,
        "encoder": {"frames": int(enc.shape[0]), "mean": float(enc.mean()), "std": float(enc.std()),
                    "rows": rows},
        "language": language, "language_logprob": float(lang_logp[best]),
        "prefix": prefix, "greedy_ids": ids[len(prefix):], "steps": steps, "generate_ids": gen,
    }


def main():
    folder = pathlib.Path(sys.argv[1])
    HERE.mkdir(exist_ok=True)
    fe = WhisperFeatureExtractor.from_pretrained(folder / "whisper-tiny")
    out = {"mel": mel_fixture(fe), "tiny": model_fixture(fe, folder / "whisper-tiny")}
    (HERE / "reference.json").write_text(json.dumps(out, indent=1) + "\n")


if __name__ == "__main__":
    main()
