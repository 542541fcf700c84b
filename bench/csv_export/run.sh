#!/usr/bin/env bash
# CSV export benchmark: the agent's export path against `sqlite3 -csv -header`
# on the same 1,000,000-row table of mixed types. Prints both wall times,
# their ratio, and the agent's peak RSS at 100k and 1M rows.
#   bench/csv_export/run.sh [build dir]   (default: build-bench, Release)
set -euo pipefail
src="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$src/build-bench}"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMAVREL_TESTS=OFF >/dev/null
fi
ninja -C "$build" -j2 csv_export_bench >/dev/null
bench="$build/bench/csv_export/csv_export_bench"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
db="$work/bench.db"

# Mixed types: integers, texts that need quoting, floats, timestamps as text,
# small blobs, booleans as 0/1, and NULLs in every tenth row.
sqlite3 "$db" <<'SQL'
CREATE TABLE items (
  id INTEGER PRIMARY KEY, code TEXT, description TEXT, qty INTEGER, price REAL,
  amount NUMERIC, created TEXT, flag INTEGER, raw BLOB, note TEXT);
WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1000000)
INSERT INTO items
SELECT x,
       printf('IT-%07d', x),
       CASE x % 4 WHEN 0 THEN 'Copper pipe, 3/4"' WHEN 1 THEN ' leading blank' WHEN 2 THEN 'plain text value'
                  ELSE 'two' || char(10) || 'lines' END,
       x % 500,
       (x % 10000) / 7.0,
       round((x % 100000) * 1.25, 2),
       printf('2024-%02d-%02d %02d:%02d:%02d', 1 + x % 12, 1 + x % 28, x % 24, x % 60, (x * 7) % 60),
       x % 2,
       randomblob(8),
       CASE WHEN x % 10 = 0 THEN NULL ELSE 'note ' || x END
FROM c;
SQL

query="SELECT id, code, description, qty, price, amount, created, flag, raw, note FROM items"

now() { date +%s.%N; }

# Warm the page cache once so neither side pays the first read.
sqlite3 "$db" "SELECT count(*) FROM items" >/dev/null

t0=$(now)
sqlite3 -csv -header "$db" "$query" >"$work/sqlite.csv"
t1=$(now)
agent_out=$(TMPDIR="$work" "$bench" sqlite3 "$db" "$query" "$work/agent.csv" 2>/dev/null)
t2=$(now)
agent100k=$(TMPDIR="$work" "$bench" sqlite3 "$db" "$query LIMIT 100000" "$work/agent100k.csv" 2>/dev/null)

calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }
sqlite_s=$(calc "$t1 - $t0")
agent_s=$(calc "$t2 - $t1")
rss1m=$(echo "$agent_out" | sed -n 's/.*peak_rss_kib=\([0-9]*\).*/\1/p')
rss100k=$(echo "$agent100k" | sed -n 's/.*peak_rss_kib=\([0-9]*\).*/\1/p')
printf 'sqlite3 -csv -header: %.3f s (%s bytes)\n' "$sqlite_s" "$(stat -c %s "$work/sqlite.csv")"
printf 'agent export:         %.3f s (%s bytes)\n' "$agent_s" "$(stat -c %s "$work/agent.csv")"
printf 'ratio agent/sqlite3:  %.2f (target <= 1.30)\n' "$(calc "$agent_s / $sqlite_s")"
printf 'agent peak RSS:       %.1f MiB at 100k rows, %.1f MiB at 1M rows (target < 32 MiB, flat)\n' \
  "$(calc "$rss100k / 1024")" "$(calc "$rss1m / 1024")"
