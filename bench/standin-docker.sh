#!/bin/sh
# Stand-in `docker` for the benchmark: answers what install and update ask at the cost
# of a shell, so that its start-up does not blur the figures.
if [ "$1" = compose ]; then
  shift
  files=
  while [ $# -gt 0 ]; do
    case "$1" in
      -f) files="$files $2"; shift 2 ;;
      version) echo "Docker Compose version 2.20.3"; exit 0 ;;
      config) echo "name: compose"; cat $files; exit 0 ;;
      *) shift ;;
    esac
  done
  exit 0
fi
case "$1" in
  version) echo 24.0.7 ;;
  load) [ -f "$3" ] && echo "Loaded image: vx-self-hosted:latest" ;;
esac
exit 0
