#!/usr/bin/env bash
# Builds the program and runs it: on the GPU when the machine has a usable one,
# otherwise on the CPU device.
set -euo pipefail
cd "$(dirname "$0")/.."
export PATH="$PATH:/usr/local/cuda/bin"
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target softmax softmax-cpu >/dev/null

if [ -e /dev/nvidia0 ] && ldconfig -p 2>/dev/null | grep -q 'libcuda\.so\.1'; then
  exec build/softmax
fi
exec build/softmax-cpu
