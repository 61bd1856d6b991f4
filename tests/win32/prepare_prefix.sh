#!/usr/bin/env bash
# prepare_prefix.sh [WINE]
# Sets up the Wine prefix (WINEPREFIX) as the dialog tests need its desktop: Wine draws the window
# frames itself (Xvfb has no window manager), and the dialog font falls back to a Japanese font for
# the Japanese texts. WINE is the command that runs a Windows program (default: wine).
set -u
wine=${1:-wine}
font=$(fc-match -f '%{file}' 'Noto Sans CJK JP' 2>/dev/null || true)
if [ -n "$font" ] && [ -f "$font" ]; then
  fonts_dir=$("$wine" winepath -u 'C:\windows\Fonts' 2>/dev/null | tail -1)
  [ -d "$fonts_dir" ] && ln -sf "$font" "$fonts_dir/$(basename "$font")"
  for face in Tahoma "MS Shell Dlg" "MS Shell Dlg 2" "MS UI Gothic"; do
    "$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' /v "$face" \
      /t REG_MULTI_SZ /d "$(basename "$font"),Noto Sans CJK JP" /f >/dev/null 2>&1
  done
fi
for value in Managed Decorated; do
  "$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v $value /d N /f >/dev/null 2>&1
done
