#!/usr/bin/env bash
# Fails unless the Windows program given needs only DLLs that come with
# Windows itself (the statically linked programs import nothing else).
set -euo pipefail
exe=$1
while read -r dll; do
  case ${dll,,} in
    kernel32.dll | kernelbase.dll | msvcrt.dll | user32.dll | advapi32.dll | shell32.dll | ole32.dll | \
      ws2_32.dll | bcrypt.dll | ntdll.dll | api-ms-win-*.dll) ;;
    *)
      echo "$exe needs $dll, which is not a Windows system DLL: the link is not static" >&2
      exit 1
      ;;
  esac
done < <(x86_64-w64-mingw32-objdump -p "$exe" | awk '/DLL Name:/{print $3}')
