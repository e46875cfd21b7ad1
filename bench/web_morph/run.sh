#!/usr/bin/env bash
# Morphing a pushed frame against replacing innerHTML, in headless chromium.
exec python3 "$(dirname "$0")/web_morph.py" "${VELTH:-}"
