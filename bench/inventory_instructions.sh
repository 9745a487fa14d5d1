#!/bin/sh
# Instructions per store entry in BM_ReadAndClassify, counted by callgrind, which a loaded
# machine does not disturb. One-off costs (ICU's tables, the first touch of memory) are taken
# out by counting one and three repetitions of the benchmark and halving the difference.
#   bench/inventory_instructions.sh build/release/bench/inventory_bench
# Prints the whole loop (reading, classifying and freeing the previous records) and the part
# inside records_from_store_output (reading and classifying).
set -eu
bench=${1:?usage: $0 path/to/inventory_bench}
entries=10000
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

count() {  # count <function to collect> <repetitions>
  valgrind --tool=callgrind --callgrind-out-file="$dir/out" "--toggle-collect=$1" "$bench" \
    '--benchmark_filter=^BM_ReadAndClassify$' --benchmark_min_time=0.01 \
    "--benchmark_repetitions=$2" 2>&1 | sed -n 's/.*Collected : //p'
}

for part in '*BM_ReadAndClassify*' 'oblenta::inventory::records_from_store_output*'; do
  one=$(count "$part" 1)
  three=$(count "$part" 3)
  echo "$part: $(( (three - one) / (2 * entries) )) instructions per entry"
done
