#!/bin/bash
# Runs QuillonAppserver on an embedded demo Firebird database, in the foreground (Ctrl+C stops it).
#   - installs the Debian packages it needs (scripts/install-deps.sh) and builds into build/
#   - creates build/demo/demo.fdb with a few tables and rows, unless it exists (data is kept)
#   - writes build/bin/connect.ini: HTTP on port 8080 (QUILLON_DEMO_PORT overrides), that database
# QUILLON_BUILD_DIR names another build folder than build/.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
bash scripts/install-deps.sh

BUILD=${QUILLON_BUILD_DIR:-$ROOT/build}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target QuillonAppserver quillon-sql

DEMO=$BUILD/demo
DB=$DEMO/demo.fdb
PORT=${QUILLON_DEMO_PORT:-8080}
# The embedded engine keeps its lock files here; every process that opens the file must agree.
export FIREBIRD_LOCK=$DEMO/lock FIREBIRD_TMP=$DEMO/tmp
mkdir -p "$FIREBIRD_LOCK" "$FIREBIRD_TMP"

if [ ! -f "$DB" ]; then
  echo "demo: creating $DB"
  isql-fb -q -user SYSDBA -ch UTF8 <<SQL
create database '$DB' default character set UTF8;
create table customers (
  id integer not null primary key,
  name varchar(60) not null,
  city varchar(40),
  since date);
create table orders (
  id integer not null primary key,
  customer_id integer not null references customers(id),
  ordered_at timestamp not null,
  total numeric(12,2) not null,
  note varchar(200));
create generator gen_orders_id;
set generator gen_orders_id to 4;
insert into customers values (1, 'Anna Berger', 'Graz', '2019-03-01');
insert into customers values (2, 'Jonas Maier', 'Linz', '2020-11-15');
insert into customers values (3, 'Zoë Lindqvist', 'Malmö', '2022-06-30');
insert into orders values (1, 1, '2024-01-10 09:30:00', 129.90, 'first order');
insert into orders values (2, 1, '2024-02-02 14:05:00', 42.00, null);
insert into orders values (3, 2, '2024-02-17 11:45:00', 980.50, 'express');
insert into orders values (4, 3, '2024-03-05 16:20:00', 15.25, null);
commit;
SQL
else
  echo "demo: keeping the existing $DB"
fi

cat > "$BUILD/bin/connect.ini" <<INI
; Written by scripts/demo.sh: the demo server on the embedded database $DB
[Appserver]
HTTPPort=$PORT
Timeout=300
MaxConnections=20

[Parameter]
Database=$DB
User_Name=SYSDBA
INI

cat <<TXT

QuillonAppserver listens on http://127.0.0.1:$PORT (connect.ini: $BUILD/bin/connect.ini).
Try it from another terminal:

  # the SQL shell (interactive: end statements with ';', \? for help)
  $BUILD/bin/quillon-sql --url http://127.0.0.1:$PORT
  $BUILD/bin/quillon-sql --url http://127.0.0.1:$PORT -e "select * from customers"
  $BUILD/bin/quillon-sql --url http://127.0.0.1:$PORT --format csv -e "select c.name, o.ordered_at, o.total from orders o join customers c on c.id = o.customer_id order by o.id"
  $BUILD/bin/quillon-sql --url http://127.0.0.1:$PORT --format json -e "\\set city Linz
select * from customers where city = :city"

  # create a remote database and read its id
  ID=\$(curl -s -D - -o /dev/null -X POST http://127.0.0.1:$PORT/ | tr -d '\r' | awk -F': ' 'tolower(\$1)=="remdb-db-id" {print \$2}')
  # its settings as JSON
  curl -s -X POST -H "remdb-db-id: \$ID" http://127.0.0.1:$PORT/config; echo
  # the open remote databases (administration API, from this machine)
  curl -s http://127.0.0.1:$PORT/api/databases; echo

Stop the server with Ctrl+C.

TXT
exec "$BUILD/bin/QuillonAppserver"
