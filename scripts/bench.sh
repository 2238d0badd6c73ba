#!/usr/bin/env bash
# Builds the native tree and prints the benchmarks' figures: Verify on
# realistic manifests (time, peak heap, linear fit), the chunk pipeline's
# throughput from nginx on loopback beside zstd and SHA-256 throughput,
# SHA-256 one message at a time and in the multi-lane kernels, the
# install engine's scenarios beside the machine's limits and a pipeline of
# standard tools, and publishing throughput at levels 3 and 19 on one core and
# on all cores. The install benchmark needs about 6 GB free where TMPDIR
# points (default /tmp; it must be a disk, not tmpfs, for the flush figures)
# and about 25 GB more for the 10 GiB release (--large-mib=0 skips it).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
./scripts/setup.sh
cmake --preset native >/dev/null
cmake --build --preset native --target verify_bench pipeline_bench art_bench paint_bench install_bench publish_bench \
  sha256_bench cdc_bench limit_bench
echo "== Verify"
./build/native/bench/verify_bench
echo "== Art library"
./build/native/bench/art_bench
echo "== Window painting (16 ms frame budget)"
./build/native/bench/paint_bench
echo "== SHA-256 (one message; eight in the lanes of each kernel; batched from 1, 2 and 8 threads)"
./build/native/bench/sha256_bench
echo "== Chunk pipeline"
./build/native/bench/pipeline_bench
echo "== Download speed limit (10 s windows at 1, 5 and 25 MB/s from nginx)"
./build/native/bench/limit_bench --seconds=30 --rates=1,5,25
echo "== Install engine (1 GiB mixed, 10,000 small files, one 1 GiB file, 10 GiB release)"
./build/native/bench/install_bench --mib=1024 --small-files=10000 --one-file-mib=1024 --large-mib=10240
echo "== Publishing (levels 3 and 19, one core and all cores)"
./build/native/bench/publish_bench
echo "== Chunk boundaries (what players download after typical edits, fixed and content-defined cuts)"
./build/native/bench/cdc_bench
