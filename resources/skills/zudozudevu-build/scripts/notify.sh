#!/bin/sh
# Prints one notification marker line for an automation's reply:
#   notify.sh "Title" "Body"   ->   <<notify: Title | Body>>
# Line breaks become spaces, and marker characters in the texts are dropped so
# the line always stays one well-formed marker.
clean() {
  printf '%s' "$1" | tr '\r\n\t' '   ' | sed -e 's/<<//g' -e 's/>>//g' -e 's/|/\//g' -e 's/^ *//' -e 's/ *$//'
}
if [ "$#" -lt 1 ]; then
  echo "usage: notify.sh TITLE BODY  (or: notify.sh BODY)" >&2
  exit 2
fi
if [ "$#" -ge 2 ]; then
  title=$(clean "$1")
  body=$(clean "$2")
else
  title="ZudoZudevu"
  body=$(clean "$1")
fi
if [ -z "$body" ]; then
  echo "notify.sh: the body is empty" >&2
  exit 2
fi
printf '<<notify: %s | %s>>\n' "$title" "$body"
