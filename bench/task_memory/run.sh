#!/usr/bin/env bash
# Peak memory of a purchase order task at the task size limit (32 MiB), from
# the received body to the result, against a fresh SQLite ComputerEase
# database: one task refused by the line limit (ordinary lines up to the
# size) and one accepted and written (the line limit's worth of long lines).
# Each run is its own process, so each peak is that task's alone.
#   bench/task_memory/run.sh [build dir]   (default: build, the plain preset)
set -euo pipefail
src="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$src/build}"
ninja -C "$build" -j2 task_memory_bench >/dev/null
bench="$build/bench/task_memory/task_memory_bench"
size=$((32 << 20))

# On a RAM-backed folder when there is one: the writer commits every
# statement, and the disk's flushes are not what is measured here.
work="$(mktemp -d -p "$( [ -d /dev/shm ] && echo /dev/shm || echo "${TMPDIR:-/tmp}")")"
trap 'rm -rf "$work"' EXIT
fresh_db() {
  rm -rf "$work/ce.db" "$work/data"
  mkdir -p "$work/data"
  cat "$src/tools/devcloud/sample-data/computerease-schema.sql" "$src/tools/devcloud/sample-data/computerease-seed.sql" |
    sqlite3 "$work/ce.db"
}

for shape in lines long; do
  fresh_db
  # The writer logs every statement; only the summary line is wanted.
  "$bench" "$work/ce.db" "$work/data" "$shape" "$size" 2>/dev/null | grep '^shape='
done
