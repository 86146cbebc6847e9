#!/usr/bin/env python3
"""Writes fixtures/tokenizer_ids.json: token ids from the reference tokenizer (Hugging Face
transformers' WhisperTokenizer) for texts the tokenizer test checks against. Run once, by hand:
    python3 -m venv /tmp/venv && /tmp/venv/bin/pip install transformers
    /tmp/venv/bin/python make_tokenizer_fixture.py HUB_CACHE
HUB_CACHE holds openai/whisper-tiny and openai/whisper-tiny.en (scripts/fetch-whisper-model.sh)."""
import json
import os
import sys

from transformers import WhisperTokenizer, WhisperTokenizerFast

TEXTS = [
    "hello world this is a test of dictation",
    " Hello, World! It's 3.14 o'clock; we'll see.",
    "They're HERE'S  two  spaces\tand a tab\n and a line",
    "Привет, мир! Как дела?",
    "日本語のテキストです。",
    "مرحبا بالعالم",
    "Ελληνικά και émigré naïve café",
    "emoji 🎉🙂 done",
    "  leading and trailing  ",
    "1234567 numbers 42x and <en> tags",
]
SPECIAL = ["<|endoftext|>", "<|startoftranscript|>", "<|en|>", "<|de|>", "<|zh|>", "<|transcribe|>",
           "<|translate|>", "<|notimestamps|>", "<|startofprev|>", "<|nospeech|>", "<|nocaptions|>", "<|0.00|>"]


def main():
    cache = sys.argv[1]
    out = {}
    for model in ["openai/whisper-tiny", "openai/whisper-tiny.en"]:
        slow = WhisperTokenizer.from_pretrained(model, cache_dir=cache)
        fast = WhisperTokenizerFast.from_pretrained(model, cache_dir=cache)
        entry = {"encode": [], "special": {}, "decode": []}
        for t in TEXTS:
            ids = slow.encode(t, add_special_tokens=False)
            assert ids == fast.encode(t, add_special_tokens=False), t
            entry["encode"].append({"text": t, "ids": ids})
        for s in SPECIAL:
            i = slow.convert_tokens_to_ids(s)
            if i is not None and i != slow.unk_token_id:
                entry["special"][s] = i
        # Decoding skips special tokens; a character cut between tokens comes out as U+FFFD.
        sot = slow.convert_tokens_to_ids("<|startoftranscript|>")
        eot = slow.convert_tokens_to_ids("<|endoftext|>")
        nots = slow.convert_tokens_to_ids("<|notimestamps|>")
        ja = slow.encode("日本語", add_special_tokens=False)
        cases = [
            [sot, nots] + slow.encode(" Hello there.", add_special_tokens=False) + [eot],
            ja[:-1],
            slow.encode(" Привет", add_special_tokens=False)[:1],
            slow.encode(" hello", add_special_tokens=False) + [sot] + slow.encode(" world", add_special_tokens=False),
        ]
        for ids in cases:
            entry["decode"].append({"ids": ids, "text": slow.decode(ids, skip_special_tokens=True)})
        # The prompt as the reference builds it for generation.
        entry["prompt"] = {"text": "Zuvo, Kubernetes and PostgreSQL",
                           "ids": [int(i) for i in slow.get_prompt_ids("Zuvo, Kubernetes and PostgreSQL")]}
        out[model] = entry
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "fixtures", "tokenizer_ids.json"), "w", encoding="utf-8") as f:
        # One case a line, so that a change shows as a change of its case.
        f.write("{\n")
        for m, (model, entry) in enumerate(out.items()):
            f.write(f" {json.dumps(model)}: {{\n")
            for k, key in enumerate(["encode", "decode"]):
                f.write(f"  {json.dumps(key)}: [\n")
                rows = entry[key]
                for r, row in enumerate(rows):
                    f.write("   " + json.dumps(row, ensure_ascii=False) + ("," if r + 1 < len(rows) else "") + "\n")
                f.write("  ],\n")
            f.write(f"  \"special\": {json.dumps(entry['special'], ensure_ascii=False)},\n")
            f.write(f"  \"prompt\": {json.dumps(entry['prompt'], ensure_ascii=False)}\n")
            f.write(" }" + ("," if m + 1 < len(out) else "") + "\n")
        f.write("}\n")


if __name__ == "__main__":
    main()
