#!/bin/sh
# repair_imports_test.sh <objdump> <oblenta-repair.exe>: every library the helper imports is one
# that Windows loads from the system folder whatever folder the program lies in (KnownDLLs).
set -eu
objdump=$1
exe=$2
imports=$("$objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
[ -n "$imports" ] || { echo "no imports read from $exe"; exit 1; }
status=0
for dll in $imports; do
  case $dll in
    kernel32.dll | advapi32.dll | msvcrt.dll) echo "ok: $dll" ;;
    *) echo "FAIL: $exe imports $dll, which Windows may load from the program's folder"; status=1 ;;
  esac
done
# Nor a delay-loaded one: the data directory's entry is empty.
delay=$("$objdump" -p "$exe" | awk '/Delay Import Directory/ {print $3 $4}')
case $delay in
  "" | *[!0]*)
    echo "FAIL: $exe has delay-loaded imports"
    status=1
    ;;
esac
exit $status
