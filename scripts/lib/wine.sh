# The wine servers of a build tree's prefixes (cmake/wine-run makes them: wineprefix/ and one per
# locale test). Source this file, then call stop_wine_servers BUILD_TREE.

# Ends the servers, and with them every wine program on those prefixes, and waits until they are gone.
stop_wine_servers() {
  local prefix
  for prefix in "$1"/wineprefix*/; do
    [ -d "$prefix" ] || continue
    WINEPREFIX=$(cd "$prefix" && pwd) wineserver -k 2>/dev/null
    WINEPREFIX=$(cd "$prefix" && pwd) wineserver -w 2>/dev/null
  done
  return 0
}
