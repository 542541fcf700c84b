#!/usr/bin/env bash
# CSV export benchmark: the agent's query task (export through the "sqlite3"
# driver, then the PUT upload) against `sqlite3 -csv -header` + `curl -T` to
# the same loopback server, on the same 1,000,000-row table of mixed types.
# Runs the two sides interleaved three times and prints the medians, their
# ratio, and the agent's peak RSS at 100k and 1M rows.
#   bench/csv_export/run.sh [build dir]   (default: build-bench, Release)
set -euo pipefail
src="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$src/build-bench}"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMAVREL_TESTS=OFF >/dev/null
fi
ninja -C "$build" -j2 export_upload_bench put_sink >/dev/null
agent="$build/bench/csv_export/export_upload_bench"
sink="$build/bench/csv_export/put_sink"

work="$(mktemp -d)"
sink_pid=""
cleanup() {
  [ -n "$sink_pid" ] && kill "$sink_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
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

"$sink" >"$work/sink.port" &
sink_pid=$!
for _ in $(seq 100); do [ -s "$work/sink.port" ] && break; sleep 0.05; done
url="http://127.0.0.1:$(cat "$work/sink.port")/upload.csv"
mkdir -p "$work/out"

now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }
median() { printf '%s\n' "$@" | sort -g | sed -n 2p; }

run_agent() {  # prints "seconds rss_kib cpu_seconds"
  local t0 t1 out
  t0=$(now)
  out=$(TMPDIR="$work/out" "$agent" sqlite3 "$db" "$1" "$url" 2>/dev/null)
  t1=$(now)
  echo "$(calc "$t1 - $t0") $(sed -n 's/.*peak_rss_kib=\([0-9]*\).*/\1/p' <<<"$out") $(sed -n 's/.*cpu_seconds=\([0-9.]*\).*/\1/p' <<<"$out")"
}
run_sqlite() {
  local t0 t1
  t0=$(now)
  sqlite3 -csv -header "$db" "$query" >"$work/out/sqlite.csv"
  curl -sS -T "$work/out/sqlite.csv" -o /dev/null "$url"
  t1=$(now)
  rm -f "$work/out/sqlite.csv"
  calc "$t1 - $t0"
}

# Warm the page cache once so neither side pays the first read.
sqlite3 "$db" "SELECT count(*) FROM items" >/dev/null

agent_s=(); sqlite_s=(); rss=(); cpu=()
for i in 1 2 3; do
  read -r s r c <<<"$(run_agent "$query")"
  agent_s+=("$s"); rss+=("$r"); cpu+=("$c")
  sqlite_s+=("$(run_sqlite)")
done
read -r _ rss100k _ <<<"$(run_agent "$query LIMIT 100000")"

a=$(median "${agent_s[@]}"); q=$(median "${sqlite_s[@]}")
printf '%-34s %s\n' "agent export+upload (s):" "${agent_s[*]}  median $a"
printf '%-34s %s\n' "agent CPU, user+system (s):" "${cpu[*]}"
printf '%-34s %s\n' "sqlite3 -csv + curl -T (s):" "${sqlite_s[*]}  median $q"
printf '%-34s %.2f (target <= 0.6)\n' "ratio agent/sqlite3+curl:" "$(calc "$a / $q")"
printf '%-34s %.1f MiB at 100k rows, %.1f MiB at 1M rows (target < 32 MiB, flat)\n' \
  "agent peak RSS:" "$(calc "$rss100k / 1024")" "$(calc "${rss[0]} / 1024")"
