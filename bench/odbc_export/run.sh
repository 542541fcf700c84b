#!/usr/bin/env bash
# ODBC export benchmark: the agent's query task (export through the "odbc"
# driver and PostgreSQL's ODBC driver, then the PUT upload) against
# `psql --csv` + `curl -T` to the same loopback server, on a throw-away
# PostgreSQL holding 1,000,000 rows of mixed types. Runs the two sides
# interleaved three times and prints the medians, their ratio and the agent's
# peak RSS at 100k and 1M rows.
#   bench/odbc_export/run.sh [build dir]   (default: build-bench, Release)
set -euo pipefail
src="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$src/build-bench}"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMAVREL_TESTS=OFF >/dev/null
fi
ninja -C "$build" -j2 export_upload_bench put_sink >/dev/null
agent="$build/bench/csv_export/export_upload_bench"
sink="$build/bench/csv_export/put_sink"

pgbin=""
for d in /usr/lib/postgresql/17/bin /usr/lib/postgresql/16/bin /usr/lib/postgresql/15/bin; do
  if [ -x "$d/initdb" ]; then pgbin="$d"; break; fi
done
[ -n "$pgbin" ] || { echo "PostgreSQL server binaries not found" >&2; exit 1; }

# The server refuses to run as root: it then runs as the postgres account.
as_pg() { if [ "$(id -u)" = 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi; }

work="$(mktemp -d /tmp/mavrel-odbc-bench-XXXXXX)"
sink_pid=""
cleanup() {
  [ -n "$sink_pid" ] && kill "$sink_pid" 2>/dev/null || true
  as_pg "$pgbin/pg_ctl" -D "$work/pg/data" -m immediate -w stop >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
chmod 711 "$work"  # the server account passes through to its own folder
mkdir -p "$work/pg" "$work/out"
[ "$(id -u)" = 0 ] && chown postgres: "$work/pg"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
as_pg "$pgbin/initdb" -D "$work/pg/data" -U postgres -A trust -E UTF8 --locale=C --no-sync >/dev/null
as_pg "$pgbin/pg_ctl" -D "$work/pg/data" -l "$work/pg/server.log" -w -t 60 \
  -o "-k $work/pg -p $port -c listen_addresses='' -c fsync=off -c TimeZone=UTC" start >/dev/null

psql_() { psql -X -q -h "$work/pg" -p "$port" -U postgres -d postgres "$@"; }
psql_ -v ON_ERROR_STOP=1 <<'SQL'
CREATE TABLE items (
  id bigint, price float8, code varchar(20), note text, ref uuid,
  amount numeric(12,2), created timestamp, day date);
INSERT INTO items
SELECT g,
       (g % 10000) / 7.0,
       'IT-' || lpad(g::text, 7, '0'),
       CASE WHEN g % 10 = 0 THEN NULL
            WHEN g % 4 = 0 THEN 'Copper pipe, 3/4"'
            WHEN g % 4 = 1 THEN ' leading blank'
            WHEN g % 4 = 2 THEN 'plain text value ' || g
            ELSE 'two' || chr(10) || 'lines' END,
       md5(g::text)::uuid,
       (g % 100000) * 1.25,
       timestamp '2024-01-01' + g * interval '37 seconds' + (g % 1000) * interval '1 millisecond',
       date '2020-01-01' + g % 3000
FROM generate_series(1, 1000000) g;
VACUUM ANALYZE items;
SQL

"$sink" >"$work/sink.port" &
sink_pid=$!
for _ in $(seq 100); do [ -s "$work/sink.port" ] && break; sleep 0.05; done
url="http://127.0.0.1:$(cat "$work/sink.port")/upload.csv"

query="SELECT id, price, code, note, ref, amount, created, day FROM items"
# Without these two options psqlodbc reads the whole result into memory first.
conn="Driver=PostgreSQL Unicode;Servername=$work/pg;Port=$port;Database=postgres;Username=postgres"
conn_df="$conn;UseDeclareFetch=1;Fetch=10000"

now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }
median() { printf '%s\n' "$@" | sort -g | sed -n 2p; }
rss_of() { sed -n 's/.*peak_rss_kib=\([0-9]*\).*/\1/p' <<<"$1"; }

run_agent() {  # prints "seconds rss_kib cpu_seconds"
  local t0 t1 out
  t0=$(now)
  out=$(TMPDIR="$work/out" "$agent" odbc "$1" "$2" "$url" 2>/dev/null)
  t1=$(now)
  echo "$(calc "$t1 - $t0") $(rss_of "$out") $(sed -n 's/.*cpu_seconds=\([0-9.]*\).*/\1/p' <<<"$out")"
}
run_psql() {
  local t0 t1
  t0=$(now)
  psql_ --csv -c "$query" -o "$work/out/psql.csv"
  curl -sS -T "$work/out/psql.csv" -o /dev/null "$url"
  t1=$(now)
  rm -f "$work/out/psql.csv"
  calc "$t1 - $t0"
}

# One untimed pass of each side warms the server's cache.
run_agent "$conn_df" "$query LIMIT 1000" >/dev/null
run_psql >/dev/null

agent_s=(); psql_s=(); rss=(); cpu=()
for i in 1 2 3; do
  read -r s r c <<<"$(run_agent "$conn_df" "$query")"
  agent_s+=("$s"); rss+=("$r"); cpu+=("$c")
  psql_s+=("$(run_psql)")
done
read -r _ rss100k _ <<<"$(run_agent "$conn_df" "$query LIMIT 100000")"
read -r nodf_s nodf_rss _ <<<"$(run_agent "$conn" "$query")"

a=$(median "${agent_s[@]}"); p=$(median "${psql_s[@]}")
printf 'rows: 1000000 (bigint, float8, varchar, text, uuid, numeric, timestamp, date)\n'
printf '%-34s %s\n' "agent export+upload (s):" "${agent_s[*]}  median $a"
printf '%-34s %s\n' "agent CPU, user+system (s):" "${cpu[*]}"
printf '%-34s %s\n' "psql --csv + curl -T (s):" "${psql_s[*]}  median $p"
printf '%-34s %.2f (target <= 2.0)\n' "ratio agent/psql+curl:" "$(calc "$a / $p")"
printf '%-34s %.1f MiB at 100k rows, %.1f MiB at 1M rows (max of runs: %.1f MiB; target < 32 MiB, flat)\n' \
  "agent peak RSS, declare-fetch:" "$(calc "$rss100k / 1024")" "$(calc "${rss[0]} / 1024")" \
  "$(calc "$(printf '%s\n' "${rss[@]}" | sort -g | tail -1) / 1024")"
printf '%-34s %.3f s, %.1f MiB peak RSS\n' "agent without UseDeclareFetch:" "$nodf_s" "$(calc "$nodf_rss / 1024")"
