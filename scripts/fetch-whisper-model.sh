#!/usr/bin/env bash
# Downloads a Whisper model's files from the Hugging Face hub into the hub cache, laid out as
# Hugging Face's own tools keep it (models--ORG--NAME/{blobs,refs/main,snapshots/REV}), so Zuvo and
# those tools share one copy.
#   scripts/fetch-whisper-model.sh MODEL [CACHE]
# MODEL: a hub name such as openai/whisper-base. CACHE: the hub cache folder; by default
# $HF_HUB_CACHE, else $HF_HOME/hub, else ~/.cache/huggingface/hub. Does nothing when the model is
# already complete there. The hub address is ${HF_ENDPOINT:-https://huggingface.co}.
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ] || [[ "$1" != */* ]]; then
  echo "usage: $0 ORG/NAME [CACHE]   (for example: $0 openai/whisper-base)" >&2
  exit 2
fi
MODEL=$1
if [ $# -eq 2 ]; then
  CACHE=$2
elif [ -n "${HF_HUB_CACHE:-}" ]; then
  CACHE=$HF_HUB_CACHE
elif [ -n "${HF_HOME:-}" ]; then
  CACHE=$HF_HOME/hub
else
  CACHE=$HOME/.cache/huggingface/hub
fi
ENDPOINT=${HF_ENDPOINT:-https://huggingface.co}
ENDPOINT=${ENDPOINT%/}

REPO_DIR=$CACHE/models--${MODEL//\//--}
REQUIRED=(config.json generation_config.json preprocessor_config.json model.safetensors)
# Either tokenizer.json or vocab.json + merges.txt is needed; fetch whichever the hub has.
OPTIONAL=(tokenizer.json vocab.json merges.txt added_tokens.json special_tokens_map.json
          tokenizer_config.json normalizer.json)

complete() {
  local snap=$1 f
  for f in "${REQUIRED[@]}"; do [ -s "$snap/$f" ] || return 1; done
  [ -s "$snap/tokenizer.json" ] || { [ -s "$snap/vocab.json" ] && [ -s "$snap/merges.txt" ]; } || return 1
}

if [ -s "$REPO_DIR/refs/main" ]; then
  rev=$(cat "$REPO_DIR/refs/main")
  if complete "$REPO_DIR/snapshots/$rev"; then
    echo "fetch-whisper-model: $MODEL is complete in $REPO_DIR/snapshots/$rev"
    exit 0
  fi
fi

# The revision the hub's main branch names; answered to HEAD requests only.
rev=$(curl -sSI -L --retry 3 --retry-delay 2 "$ENDPOINT/$MODEL/resolve/main/config.json" 2>/dev/null |
      grep -i '^x-repo-commit:' | tail -n 1 | tr -d '\r' | awk '{print $2}') || true
if ! [[ "$rev" =~ ^[0-9a-f]{40}$ ]]; then
  echo "fetch-whisper-model: ERROR: $ENDPOINT named no revision of $MODEL (is it served there?)" >&2
  exit 1
fi

mkdir -p "$REPO_DIR/blobs" "$REPO_DIR/refs"
work=$(mktemp -d "$REPO_DIR/.fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT

# fetch FILE: 0 when downloaded, 1 when the hub has no such file, exits on any other failure.
fetch() {
  local file=$1 code headers=$work/$1.headers
  code=$(curl -sSL --retry 3 --retry-delay 2 -D "$headers" -o "$work/$file" -w '%{http_code}' \
              "$ENDPOINT/$MODEL/resolve/main/$file") || {
    echo "fetch-whisper-model: ERROR: could not download $file of $MODEL from $ENDPOINT" >&2
    exit 1
  }
  case $code in
    200) ;;
    404) rm -f "$work/$file"; return 1 ;;
    401|403)
      echo "fetch-whisper-model: ERROR: $ENDPOINT refused $MODEL ($code): it is not served there" >&2
      exit 1 ;;
    *) echo "fetch-whisper-model: ERROR: $ENDPOINT answered $code for $file of $MODEL" >&2; exit 1 ;;
  esac
  local etag
  etag=$(grep -i '^x-linked-etag:' "$headers" | tail -n 1 | tr -d '\r' | awk '{print $2}')
  [ -n "$etag" ] || etag=$(grep -i '^etag:' "$headers" | tail -n 1 | tr -d '\r' | awk '{print $2}')
  etag=${etag#W/}; etag=${etag//\"/}
  [ -n "$etag" ] || etag=$(sha256sum "$work/$file" | cut -d' ' -f1)
  echo "$etag" > "$work/$file.etag"
  return 0
}

got=()
for f in "${REQUIRED[@]}"; do
  echo "fetch-whisper-model: $MODEL: $f"
  fetch "$f" || { echo "fetch-whisper-model: ERROR: $MODEL has no $f on $ENDPOINT" >&2; exit 1; }
  got+=("$f")
done
for f in "${OPTIONAL[@]}"; do
  if fetch "$f"; then got+=("$f"); fi
done

snap=$REPO_DIR/snapshots/$rev
mkdir -p "$snap"
for f in "${got[@]}"; do
  etag=$(cat "$work/$f.etag")
  mv -f "$work/$f" "$REPO_DIR/blobs/$etag"
  ln -sfn "../../blobs/$etag" "$snap/$f"
done
if ! complete "$snap"; then
  echo "fetch-whisper-model: ERROR: $MODEL on $ENDPOINT has no tokenizer files" >&2
  exit 1
fi
printf '%s' "$rev" > "$REPO_DIR/refs/main.tmp"
mv -f "$REPO_DIR/refs/main.tmp" "$REPO_DIR/refs/main"
echo "fetch-whisper-model: $MODEL is in $snap"
