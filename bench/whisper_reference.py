#!/usr/bin/env python3
"""The reference runtime beside our Whisper engine: Hugging Face transformers (PyTorch, CPU) on the
same clips the dictation benchmark uses: the five LibriVox clips of pocketsphinx-testdata (word error
rate, real-time factor) and the 3-s espeak-ng phrase (time per phrase, median of 9). Greedy decoding
without timestamps, the language detected, as the engine does. For the benchmark's notes only; never
run by the tests.
    python3 -m venv /tmp/venv && /tmp/venv/bin/pip install transformers torch soundfile
    taskset -c 0,1 /tmp/venv/bin/python bench/whisper_reference.py HUB_CACHE [MODEL...]
"""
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

LIBRIVOX = "/usr/share/pocketsphinx/test/data/librivox"
PHRASE = "please send the quarterly report to the whole team"
SPELLED = {"mr": "mister", "mrs": "missus", "dr": "doctor"}


def words(text):
    cleaned = re.sub(r"[^a-z0-9']+", " ", text.lower())
    return [SPELLED.get(w, w) for w in cleaned.split()]


def errors(said, heard):
    row = list(range(len(heard) + 1))
    for i in range(1, len(said) + 1):
        diagonal, row[0] = row[0], i
        for j in range(1, len(heard) + 1):
            above = row[j]
            row[j] = min(row[j] + 1, row[j - 1] + 1, diagonal + (said[i - 1] != heard[j - 1]))
            diagonal = above
    return row[len(heard)]


def read_wav(path):
    with wave.open(path) as w:
        assert w.getframerate() == 16000 and w.getnchannels() == 1 and w.getsampwidth() == 2
        return np.frombuffer(w.readframes(w.getnframes()), dtype=np.int16).astype(np.float32) / 32768.0


def espeak(text):
    with tempfile.TemporaryDirectory() as d:
        subprocess.run(["espeak-ng", "-v", "en-us", "-s", "150", "-w", d + "/raw.wav", text], check=True)
        subprocess.run(["sox", "-D", d + "/raw.wav", "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer",
                        d + "/p.wav", "pad", "0.3", "0"], check=True)
        return read_wav(d + "/p.wav")


def main():
    cache = sys.argv[1]
    models = sys.argv[2:] or ["openai/whisper-tiny", "openai/whisper-base", "openai/whisper-base.en"]
    torch.set_num_threads(len(__import__("os").sched_getaffinity(0)))
    clips = []
    for line in open(LIBRIVOX + "/transcription"):
        m = re.match(r"<s> (.*) </s> \((.*)\)", line.strip())
        if m:
            clips.append((m.group(1), read_wav(f"{LIBRIVOX}/{m.group(2)}.wav")))
    phrase = espeak(PHRASE)
    for name in models:
        processor = WhisperProcessor.from_pretrained(name, cache_dir=cache)
        model = WhisperForConditionalGeneration.from_pretrained(name, cache_dir=cache).eval()

        def transcribe(pcm):
            features = processor(pcm, sampling_rate=16000, return_tensors="pt").input_features
            with torch.inference_mode():
                ids = model.generate(features, do_sample=False, num_beams=1, return_timestamps=False,
                                     task="transcribe" if ".en" not in name else None)
            return processor.batch_decode(ids, skip_special_tokens=True)[0]

        transcribe(phrase)  # warm-up
        wrong = total = 0
        spent = audio = 0.0
        for said, pcm in clips:
            began = time.perf_counter()
            heard = transcribe(pcm)
            spent += time.perf_counter() - began
            audio += len(pcm) / 16000
            wrong += errors(words(said), words(heard))
            total += len(words(said))
        times = []
        for _ in range(9):
            began = time.perf_counter()
            transcribe(phrase)
            times.append(time.perf_counter() - began)
        print(f"{name}: librivox_wer_percent={100 * wrong / total:.2f} rtf={spent / audio:.4f} "
              f"phrase_3s_median_ms={1000 * statistics.median(times):.0f} threads={torch.get_num_threads()}")


if __name__ == "__main__":
    main()
