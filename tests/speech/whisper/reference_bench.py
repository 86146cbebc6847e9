#!/usr/bin/env python3
"""The reference implementation (transformers + torch, greedy, no timestamps) on the same speech as
bench/whisper_bench.cpp, for a side-by-side figure: word error rate on the five LibriVox clips and
the time of the 3-s and 10-s espeak-ng phrases. Run by hand, in the venv of make_fixtures.py:
    /tmp/whisper-ref/bin/python tests/speech/whisper/reference_bench.py MODELS_FOLDER [THREADS]
MODELS_FOLDER holds whisper-tiny/ and whisper-base/.
"""
import pathlib
import re
import statistics
import subprocess
import sys
import tempfile
import time
import wave

import numpy as np
import torch
from transformers import WhisperForConditionalGeneration, WhisperProcessor

LIBRIVOX = pathlib.Path("/usr/share/pocketsphinx/test/data/librivox")
PHRASES = [
    "hello world this is a test of dictation",
    "please send the quarterly report to the whole team before the meeting on friday, and remember to "
    "include the sales figures from last month together with a short summary",
]


def read_wav(path):
    with wave.open(str(path)) as w:
        return np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float32) / 32768.0


def speak(text):
    with tempfile.TemporaryDirectory() as tmp:
        raw, out = pathlib.Path(tmp) / "raw.wav", pathlib.Path(tmp) / "out.wav"
        subprocess.run(["espeak-ng", "-v", "en-us", "-s", "150", "-w", str(raw), text], check=True)
        subprocess.run(["sox", "-D", str(raw), "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer",
                        str(out)], check=True)
        return read_wav(out)


def words(text):
    return ["mr" if w == "mister" else w for w in re.sub(r"[^a-z0-9']+", " ", text.lower()).split()]


def errors(said, heard):
    row = list(range(len(heard) + 1))
    for i in range(1, len(said) + 1):
        diagonal, row[0] = row[0], i
        for j in range(1, len(heard) + 1):
            above = row[j]
            row[j] = min(row[j] + 1, row[j - 1] + 1, diagonal + (said[i - 1] != heard[j - 1]))
            diagonal = above
    return row[-1]


def main():
    folder = pathlib.Path(sys.argv[1])
    if len(sys.argv) > 2:
        torch.set_num_threads(int(sys.argv[2]))
    clips = []
    for line in (LIBRIVOX / "transcription").read_text().splitlines():
        said, name = re.match(r"<s> (.*) </s> \((.*)\)", line).groups()
        clips.append((said, read_wav(LIBRIVOX / (name + ".wav"))))
    phrases = [(text, speak(text)) for text in PHRASES]
    for name in ("whisper-tiny", "whisper-base"):
        processor = WhisperProcessor.from_pretrained(folder / name)
        model = WhisperForConditionalGeneration.from_pretrained(folder / name).eval()

        def transcribe(pcm, language=None):
            feats = processor(pcm, sampling_rate=16000, return_tensors="pt").input_features
            with torch.no_grad():
                ids = model.generate(feats, language=language, task="transcribe", return_timestamps=False)
            return processor.batch_decode(ids, skip_special_tokens=True)[0]

        transcribe(clips[0][1])  # warm up
        wrong = total = 0
        busy = audio = 0.0
        for said, pcm in clips:
            start = time.perf_counter()
            heard = transcribe(pcm)
            busy += time.perf_counter() - start
            audio += len(pcm) / 16000
            wrong += errors(words(said), words(heard))
            total += len(words(said))
        print(f"{name}: LibriVox WER {100 * wrong / total:.2f} % ({wrong}/{total} words), rtf {busy / audio:.3f}")
        for said, pcm in phrases:
            times = []
            for _ in range(5):
                start = time.perf_counter()
                heard = transcribe(pcm, "en")
                times.append(time.perf_counter() - start)
            print(f"{name}: {len(pcm) / 16000:.1f}-s phrase median {1000 * statistics.median(times):.0f} ms: {heard}")


if __name__ == "__main__":
    main()
