#!/usr/bin/env bash
# Checks a running retail database stand-in end to end: sends the kiosk's statements,
# byte for byte, through unixODBC and the PostgreSQL ODBC driver with the stand-in's
# connect string, compares the rows with the demo data, and checks that the server log
# holds every statement exactly as sent (tabs and blanks included).
#
# Usage: check.sh DIR      (DIR as given to "scripts/retaildb start")
# Exits 0 when every check passed, 1 otherwise.
set -uo pipefail

dir=${1:?usage: check.sh DIR}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
log=$dir/postgresql.log
T=$'\t'

fail=0
checks=0
sent=()       # every statement sent, for the log check

ok()  { checks=$((checks + 1)); echo "ok    $*"; }
bad() { checks=$((checks + 1)); fail=1; echo "FAIL  $*"; }

[ -s "$dir/connectstring" ] || { echo "FAIL  no connect string in $dir; is the stand-in started?"; exit 1; }
[ -f "$log" ] || { echo "FAIL  no server log $log"; exit 1; }
command -v isql >/dev/null || { echo "FAIL  isql not found (package unixodbc)"; exit 1; }
cs=$(cat "$dir/connectstring")
# Only the log written from here on belongs to this check.
log_start=$(( $(stat -c %s "$log") + 1 ))
mylog=$(mktemp)
trap 'rm -f "$mylog"' EXIT

# The driver's own settings come from DIR/odbcinst.ini (no trace files); the connect
# string names the driver library itself, so nothing else is needed from it.
[ -f "$dir/odbcinst.ini" ] && export ODBCSYSINI=$dir

# run_sql STATEMENT (callers record it in sent): rows on stdout, one per line, columns separated by '|', NULL as empty.
# Returns 1 and prints the driver's diagnostics on stderr when the statement fails.
run_sql() {
  local out err
  err=$(mktemp)
  # -n: the statement ends at the ';' closing its line, and isql sends what stands before
  # it unchanged (in line mode isql drops trailing blanks, which the statements may have).
  out=$(printf '%s;\n' "$1" | isql -v -b -n -k "$cs" -d'|' 2>"$err")
  if [ -s "$err" ] || printf '%s' "$out" | grep -q '^\[ISQL\]ERROR\|^\[[0-9A-Z]\{5\}\]'; then
    cat "$err" >&2; printf '%s\n' "$out" | grep '^\[' >&2
    rm -f "$err"
    return 1
  fi
  rm -f "$err"
  printf '%s' "$out"
}

# expect_rows WHAT STATEMENT ROW...: the statement succeeds and returns exactly these rows,
# in any order (the statements carry no ORDER BY).
expect_rows() {
  local what=$1 stmt=$2 got want
  shift 2
  sent+=("$stmt")
  if ! got=$(run_sql "$stmt"); then bad "$what: statement failed"; return; fi
  got=$(printf '%s\n' "$got" | sed '/^$/d' | LC_ALL=C sort)
  want=$( (for r in "$@"; do printf '%s\n' "$r"; done) | sed '/^$/d' | LC_ALL=C sort)
  if [ "$got" == "$want" ]; then
    ok "$what"
  else
    bad "$what"
    echo "      expected: $(printf '%s' "$want" | tr '\n' '/')"
    echo "      got:      $(printf '%s' "$got" | tr '\n' '/')"
  fi
}

# expect_error WHAT STATEMENT: the server rejects the statement.
expect_error() {
  sent+=("$2")
  if run_sql "$2" >/dev/null 2>&1; then bad "$1: statement was accepted"; else ok "$1"; fi
}

# --- The kiosk's statements ----------------------------------------------------------

template_query() {  # $1 = scanned code
  printf '%s' "SELECT bctemplate FROM spredn WHERE bctemplate <> '' AND${T}${T}${T}${T}${T}((CHARINDEX(SUBSTRING(bctemplate, 1, 1), '0123456789') = 0) OR${T}${T}${T}${T} (CHARINDEX(SUBSTRING(bctemplate, 2, 1), '0123456789') = 0 AND${T}${T}${T}${T}${T}${T}${T} SUBSTRING(bctemplate, 1, 1) = '${1:0:1}') OR${T}${T}${T}${T} SUBSTRING(bctemplate, 1, 2) = '${1:0:2}')${T}${T}"
}

code_query() {  # $1 = main code number ('' for none), $2 = article code literal ('' for none)
  local s="SELECT code FROM sprres${T}${T}${T}${T}${T}${T}${T}${T}${T}${T}${T}${T}${T}${T}WHERE "
  if [ -z "$1" ]; then s+="( 1 = 1 )"; else s+=" dbo.fn_chartoint( maincode )= $1 "; fi
  [ -n "$2" ] && s+=" AND a_code= '$2'"
  printf '%s' "$s"
}

plain_query() {  # $1 = scanned code as SQL literal text (apostrophes already doubled)
  printf '%s' "SELECT code FROM sprres_ed   WHERE barcode= '$1'${T}UNION SELECT nn FROM sprnnbc WHERE bc${T}   = '$1'${T}UNION SELECT nn FROM reg006  WHERE bc${T}   = '$1'${T}UNION SELECT nn FROM reg009  WHERE bc${T}   = '$1'${T}"
}

mapfile -t expr < "$here/expressions.txt"
if [ "${#expr[@]}" -eq 3 ] && [[ "${expr[0]}" == *" AS name" ]] && [[ "${expr[1]}" == *"%1"*" AS price" ]] \
   && [[ "${expr[2]}" == *" AS saldo" ]]; then
  ok "expressions.txt: name, price with %1, remainder"
else
  bad "expressions.txt must hold three lines ending in AS name, AS price (with %1), AS saldo"
fi

product_query() {  # $1 = product code as SQL literal text, $2 = quantity text
  local price=${expr[1]//%1/$2}
  printf '%s' "SELECT ${expr[0]}, ${expr[2]},${price}${T}FROM sprres spr WHERE code = '$1'"
}

# --- Barcode templates ---------------------------------------------------------------
expect_rows "templates for 2212345012349: its own prefix and the letter-led one" \
  "$(template_query 2212345012349)" "22КККККМММММС" "WККККК"
expect_rows "templates for 2300042005000" "$(template_query 2300042005000)" "23АААААМММММС" "WККККК"
expect_rows "templates for 500315: digit followed by a placeholder" \
  "$(template_query 500315)" "5ККККК" "WККККК"
expect_rows "templates for an ordinary EAN: empty and unset templates skipped" \
  "$(template_query 4600000000015)" "WККККК"
expect_rows "templates for a one-character scan" "$(template_query W)" "WККККК"
expect_error "template query breaks on an apostrophe among the first two characters" \
  "$(template_query "2'345")"

# --- Product code from template digits -----------------------------------------------
expect_rows "main code 12345 (weighted apples)" "$(code_query 12345 '')" "500001"
expect_rows "main code 315 matches the stored 00315" "$(code_query 315 '')" "500002"
expect_rows "article code 00042 without main code" "$(code_query '' 00042)" "500002"
expect_rows "main code and article code together" "$(code_query 315 00042)" "500002"
expect_rows "main code with a wrong article code: no row" "$(code_query 315 00043)"
expect_rows "unknown main code 99999: no row" "$(code_query 99999 '')"
expect_rows "main code 0 matches a non-numeric stored main code" "$(code_query 0 '')" "500005"

# --- Plain barcodes, one table after the other ---------------------------------------
expect_rows "barcode in sprres_ed" "$(plain_query 4600000000015)" "100001"
expect_rows "box barcode in sprres_ed" "$(plain_query 4600000000053)" "100004"
expect_rows "barcode in sprnnbc, product code with an apostrophe" "$(plain_query 4601000000036)" "D'ART-001"
expect_rows "barcode in reg006" "$(plain_query 4602000000033)" "O'NEILL-T"
expect_rows "barcode in reg009" "$(plain_query 4603000000016)" "400001"
expect_rows "barcode in two tables for one product: one row" "$(plain_query 4600000000091)" "100008"
expect_rows "barcode with an apostrophe, doubled in the literal" "$(plain_query "GIFT''500")" "400005"
expect_rows "weighted label known only as a plain barcode" "$(plain_query 2298765002508)" "500003"
expect_rows "unknown barcode: no row" "$(plain_query 4609999999997)"

# --- Product query with the PostgreSQL expressions -----------------------------------
expect_rows "product 100001, quantity 1" "$(product_query 100001 1)" \
  "Milk 3.2% fat, 1 l carton|37.00 pcs|89.90 RUB"
expect_rows "weighted product 500001, quantity 1.234" "$(product_query 500001 1.234)" \
  "Apples Golden, by weight|85.50 kg|184.98 RUB"
expect_rows "weighted product 500002, quantity 0.5" "$(product_query 500002 0.5)" \
  "Cheese Rossiysky 50%, by weight|12.35 kg|449.50 RUB"
expect_rows "multipack quantity 2 on 100001" "$(product_query 100001 2)" \
  "Milk 3.2% fat, 1 l carton|37.00 pcs|179.80 RUB"
expect_rows "large quantity 12345.7" "$(product_query 100001 12345.7)" \
  "Milk 3.2% fat, 1 l carton|37.00 pcs|1109878.43 RUB"
expect_rows "product code with an apostrophe, items by subcode" "$(product_query "O''NEILL-T" 1)" \
  "T-shirt O'Neill, cotton|7.00 pcs|1490.00 RUB"
expect_rows "Cyrillic name" "$(product_query 100002 1)" "Хлеб Бородинский нарезной, 400 г|18.00 pcs|54.50 RUB"
expect_rows "store price wins, future price ignored" "$(product_query 100003 1)" \
  "Butter 82.5% fat, 180 g|7.00 pcs|199.00 RUB"
expect_rows "no stock items: empty remainder" "$(product_query 100005 1)" \
  "Sparkling mineral water, 0.5 l||45.00 RUB"
expect_rows "no retail price: zero" "$(product_query 100006 1)" "Dark chocolate 70%, 90 g|12.00 pcs|0.00 RUB"
expect_rows "negative remainder" "$(product_query 100007 1)" "Сыр Гауда 45%, нарезка, 250 г|-2.00 pcs|319.99 RUB"
expect_rows "empty full name falls back to the name" "$(product_query 200006 1)" "Soap|40.00 pcs|49.90 RUB"
expect_rows "product code without a product row: no row" "$(product_query GHOST-01 1)"

# --- The server log holds every statement raw ----------------------------------------
# Statement lines look like "<time> [<pid>] <user>@<db> LOG:  statement: <text>"; a
# statement that does not parse shows only as "ERROR:  ..." followed by "STATEMENT:  <text>".
# Only the kiosk role's own lines count.
tail -c "+$log_start" "$log" > "$mylog"
role=$(sed -n 's/.*;UID=\([^;]*\);.*/\1/p' <<<"$cs")
declare -A logged=()
while IFS= read -r line; do
  case "$line" in
    *" $role@"*" LOG:  statement: "*) logged["${line#* LOG:  statement: }"]=1 ;;
    *" $role@"*" STATEMENT:  "*) logged["${line#* STATEMENT:  }"]=1 ;;
  esac
done < "$mylog"
missing=0
for s in "${sent[@]}"; do
  if [ -z "${logged["$s"]+x}" ]; then
    missing=$((missing + 1))
    [ $missing -le 3 ] && echo "      not in the log as sent: $(printf '%s' "$s" | sed 's/\t/\\t/g' | cut -c1-160)"
  fi
done
if [ $missing -eq 0 ]; then ok "all ${#sent[@]} statements in the log exactly as sent, tabs included"
else bad "$missing of ${#sent[@]} statements not in the log exactly as sent"; fi

if grep -a -q -i -E " $role@[^ ]* LOG:  (execute |statement: .*declare .* cursor )" "$mylog"; then
  bad "the driver rewrote statements (server-side prepare or cursors) for $role"
else
  ok "no prepared or cursor-wrapped statements for $role"
fi

if grep -a -q -E " $role@[^ ]* ERROR:  unterminated quoted string" "$mylog"; then
  ok "the rejected template query is logged with its error"
else
  bad "the rejected template query left no ERROR line in the log"
fi

echo
if [ $fail -eq 0 ]; then echo "retaildb check: all $checks checks passed"; exit 0; fi
echo "retaildb check: FAILED"
exit 1
