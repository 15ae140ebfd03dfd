# A private PostgreSQL and a local S3 server on loopback, each with its data in a folder of its own.
# Sourced after setup.sh. Starting again on the same folder and port brings a service back with its data.

# free_port [COUNT]: the first of COUNT unused ports in a row, below those that the kernel hands out.
free_port() {
  local first port
  while :; do
    first=$((10000 + SRANDOM % 10000))
    for ((port = first; port < first + ${1:-1}; port++)); do
      (: <>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && continue 2
    done
    echo "$first"
    return
  done
}

# await_port PORT LOG: waits up to a minute for something to listen there.
await_port() {
  for _ in {1..1200}; do
    (: <>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return
    sleep 0.05
  done
  tail -n 20 "$2" >&2
  fail "nothing came up on port $1"
}

# start_process FOLDER NAME COMMAND...: runs in the background, logging to FOLDER/NAME.log.
start_process() {
  local folder=$1 name=$2
  shift 2
  ORVANE_SERVICE=$folder setsid "$@" </dev/null >"$folder/$name.log" 2>&1 &
  echo $! >"$folder/$name.pid"
  disown
}

# stop_processes FOLDER: ends what start_process started there. The mark in a process's environment
# guards against an id that has been given to another since.
stop_processes() {
  local file pid
  for file in "$1"/*.pid; do
    pid=$(cat "$file" 2>/dev/null) || continue
    while grep -qzxF "ORVANE_SERVICE=$1" "/proc/$pid/environ" 2>/dev/null; do
      kill -KILL "$pid" 2>/dev/null || true
      sleep 0.01
    done
    rm -f "$file"
  done
}

# as_postgres FOLDER PROGRAM ARGUMENT...: PostgreSQL refuses to run as root.
as_postgres() {
  local folder=$1 program become=()
  program=$(printf '%s\n' /usr/lib/postgresql/*/bin/"$2" | sort -V | tail -n 1)
  shift 2
  if ((EUID == 0)); then
    become=(setpriv --reuid postgres --regid postgres --init-groups)
    # A checkout below a private folder such as /root is otherwise out of that user's reach.
    "${become[@]}" test -x "$folder" || become+=(--inh-caps +dac_read_search --ambient-caps +dac_read_search)
  fi
  (cd / && "${become[@]}" "$program" "$@")
}

# start_postgres FOLDER PORT PASSWORD [OPTION...]: its superuser is "orvane".
start_postgres() {
  local folder=$1 port=$2 password=$3
  shift 3
  mkdir -p "$folder"
  ((EUID != 0)) || chown postgres "$folder"
  if [[ ! -f $folder/data/PG_VERSION ]]; then
    (umask 077 && echo "$password" >"$folder/password")
    ((EUID != 0)) || chown postgres "$folder/password"
    as_postgres "$folder" initdb --pgdata "$folder/data" --username orvane --pwfile "$folder/password" \
      --auth scram-sha-256 --encoding UTF8 --locale C.UTF-8 --no-sync >/dev/null
    rm "$folder/password"
  fi
  stop_postgres "$folder"
  as_postgres "$folder" pg_ctl start --silent --wait --pgdata "$folder/data" --log "$folder/postgres.log" \
    --options "-h 127.0.0.1 -p $port -k '' $*" || fail "PostgreSQL did not start; see $folder/postgres.log"
}

# stop_postgres FOLDER [fast|immediate]
stop_postgres() {
  [[ -f $1/data/postmaster.pid ]] || return 0
  as_postgres "$1" pg_ctl stop --silent --wait --pgdata "$1/data" --mode "${2:-fast}" 2>/dev/null || true
}

# start_s3 FOLDER PORT SECRET: one-node OpenStack Swift with its S3 API, whose access key is "dev:key".
# It also uses the four ports after PORT.
start_s3() {
  local folder=$1 port=$2 secret=$3 offset=0 name
  mkdir -p "$folder/data/d1"
  chmod 700 "$folder"
  stop_processes "$folder"

  swift_defaults() {
    printf '%s\n' '[DEFAULT]' 'bind_ip = 127.0.0.1' "bind_port = $1" 'workers = 0' "user = $(id -un)" \
      "swift_dir = $folder" "devices = $folder/data" 'mount_check = false' 'fallocate_reserve = 0' \
      'log_level = WARNING'
  }
  for name in account container object; do
    offset=$((offset + 1))
    {
      swift_defaults $((port + offset))
      printf '%s\n' '[pipeline:main]' "pipeline = $name-server" "[app:$name-server]" "use = egg:swift#$name"
    } >"$folder/$name.conf"
  done
  {
    swift_defaults "$port"
    sed -e "s/@CACHE_PORT@/$((port + 4))/" scripts/lib/swift-proxy.conf
    echo "user_dev_key = $secret .admin"
  } >"$folder/proxy.conf"

  /usr/bin/python3 - "$folder" "$port" <<'PYTHON'
import array, sys
from swift.common.ring import RingData
for offset, name in enumerate(('account', 'container', 'object'), 1):  # 16 partitions on one device
    device = dict(id=0, region=1, zone=1, ip='127.0.0.1', port=int(sys.argv[2]) + offset, device='d1', weight=1)
    RingData([array.array('H', [0] * 16)], [device], 28).save(f'{sys.argv[1]}/{name}.ring.gz')
PYTHON

  start_process "$folder" cache memcached -l 127.0.0.1 -p $((port + 4)) -u "$(id -un)"
  for name in proxy account container object; do
    start_process "$folder" "$name" "swift-$name-server" "$folder/$name.conf" -v
  done
  offset=0
  for name in proxy account container object cache; do
    await_port $((port + offset)) "$folder/$name.log"
    offset=$((offset + 1))
  done
}

# start_throwaway_services [POSTGRES_OPTION...]: both, in a temporary folder that goes when the script
# ends. Exports where they are.
start_throwaway_services() {
  local postgres_port s3_port
  scratch=$(mktemp -d -t orvane-XXXXXX)
  chmod 755 "$scratch"
  trap 'stop_processes "$scratch/s3"; stop_postgres "$scratch/postgres" immediate; rm -rf "$scratch"' EXIT
  trap 'exit 130' INT TERM
  postgres_port=$(free_port)
  start_postgres "$scratch/postgres" "$postgres_port" throwaway "$@"
  s3_port=$(free_port 5)
  start_s3 "$scratch/s3" "$s3_port" throwaway
  export TEST_DATABASE_URL=postgres://orvane:throwaway@127.0.0.1:$postgres_port/postgres?sslmode=disable
  export TEST_S3_ENDPOINT=127.0.0.1:$s3_port TEST_S3_ACCESS_KEY=dev:key TEST_S3_SECRET_KEY=throwaway
}
