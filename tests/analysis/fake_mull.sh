#!/usr/bin/env bash
# A stand-in engine for the client's tests. It records how it was started in
# $FAKE_MULL_DIR/calls and each request in $FAKE_MULL_DIR/requests, and behaves as the
# files in that folder say (serve_mode: ok | error | silent | garbage | file, which answers serve_reply; oneshot_mode: ok | fail; embed_mode: ok |
# silent; models_ready present or not; models_path names the models folder;
# download_hold holds a download).
dir="${FAKE_MULL_DIR:?}"
echo "$*" >> "$dir/calls"
mode() { cat "$dir/$1" 2>/dev/null || echo ok; }
case "$1 $2" in
  "classify --serve")
    n=0
    while IFS= read -r line; do
      n=$((n + 1))
      echo "$line" >> "$dir/requests"
      case "$(mode serve_mode)" in
        ok) echo "loading model"; echo "{\"vemba_tags\":[\"served\"],\"preview\":\"$n\",\"embeddings\":{\"text\":{\"vector\":[0.6,0.8]}}}" ;;
        error) echo '{"error":"cannot"}' ;;
        garbage) echo '{"vemba_tags":"not a list"}' ;;
        file) printf '%s\n' "$(head -n 1 "$dir/serve_reply")" ;;
        silent) ;;
      esac
    done ;;
  "classify --compact")
    cat > /dev/null
    [ "$(mode oneshot_mode)" = fail ] && exit 1
    echo "progress 50%"
    echo '{"vemba_tags":["oneshot"],"extracted_text":"from one shot"}' ;;
  "--speed "*)
    while IFS= read -r line; do
      echo "$line" >> "$dir/embedded"
      case "$(mode embed_mode)" in
        ok) echo "{\"vector\":[${#line},1]}" ;;
        silent) ;;
      esac
    done ;;
  "models status")
    if [ -e "$dir/models_ready" ]; then echo "words ready"; else echo "words MISSING"; fi ;;
  "models download")
    # download_hold holds the download until the test removes it.
    while [ -e "$dir/download_hold" ]; do sleep 0.02; done
    touch "$dir/models_ready" ;;
  "models path") if [ -e "$dir/models_path" ]; then cat "$dir/models_path"; else echo "$dir/models"; fi ;;
  "models prune") echo '{"note":"nothing"}' ;;
  "tags vectors") echo '  {"dim":2,"tags":[{"tag":"finance","vec":[1,0]}]}' ;;
  "tags bound")
    cat > "$dir/bound_input"
    echo '{"mapping":{"Money":"finance"},"added":[{"tag":"hiking","vec":[0,1]}],"counts":{}}' ;;
  *) exit 2 ;;
esac
