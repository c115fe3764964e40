#!/usr/bin/env python3
"""Stand-in for the docker and docker-compose programs in end-to-end tests.

Invoked as: standin_docker.py ROLE ARGS... (ROLE is "docker" or "docker-compose").
Reads $VX_FAKE_DOCKER_DIR/config.json and appends one JSON line per call to
$VX_FAKE_DOCKER_DIR/calls.jsonl: {"prog": ROLE, "args": [...], "cwd": "...",
"env": [names of its environment variables]}.

config.json keys (all optional):
  server_version      engine version printed by `docker version` (null: engine down)
  server_output       exact stdout of `docker version` (overrides server_version)
  plugin_version      version of `docker compose` (null: no plugin)
  plugin_output       exact output of `docker compose version`
  plugin_stream       "stdout" (default) or "stderr"
  plugin_exit         exit status of `docker compose version`
  standalone_version / standalone_output / standalone_stream / standalone_exit
                      the same for `docker-compose --version`
  running_services    list printed by `compose ps --services --filter status=running`
  services            list printed by `compose config --services` (default: the
                      services of the -f files, read from their "services:" blocks)
  containers          list of objects printed by `compose ps --all --format json`
                      (default: one running container per running_services entry)
  ps_json_array       true: that output as one JSON array (Compose before 2.21)
                      instead of one object per line
  backend_running     whether `docker ps --filter name=vx_backend` prints vx_backend
  config_output       exact stdout of `compose ... config` (default: the -f files joined)
  fail                {"compose:up": 1, "load": 1, ...} exit status per verb
  sleep               {"load": 2.5} seconds to wait before answering, per verb
  stdout / stderr     {"compose:up": "text"} extra text per verb
"""
import json
import os
import sys
import time


def services_of(files):
    """Names under the top-level "services:" key of simple compose files."""
    names = []
    for name in files:
        try:
            with open(name, encoding="utf-8") as f:
                lines = f.read().splitlines()
        except OSError:
            continue
        inside = False
        for line in lines:
            if line and not line.startswith(" ") and not line.startswith("#"):
                inside = line.rstrip() == "services:"
            elif inside and line.startswith("  ") and not line.startswith("   ") and line.rstrip().endswith(":"):
                if line.strip()[:-1] not in names:
                    names.append(line.strip()[:-1])
    return names


def main():
    role = sys.argv[1]
    args = sys.argv[2:]
    state_dir = os.environ.get("VX_FAKE_DOCKER_DIR", "")
    cfg = {}
    if state_dir:
        try:
            with open(os.path.join(state_dir, "config.json"), encoding="utf-8") as f:
                cfg = json.load(f)
        except FileNotFoundError:
            pass
        with open(os.path.join(state_dir, "calls.jsonl"), "a", encoding="utf-8") as log:
            log.write(json.dumps({"prog": role, "args": args, "cwd": os.getcwd(),
                                  "env": sorted(os.environ)}) + "\n")

    def out(text, stream="stdout"):
        if not text:
            return
        target = sys.stdout if stream == "stdout" else sys.stderr
        target.write(text)
        target.flush()

    def finish(verb, default_out="", default_err=""):
        if cfg.get("sleep", {}).get(verb):
            time.sleep(cfg["sleep"][verb])
        if cfg.get("fail", {}).get(verb, 0):
            default_out = ""  # a failing run prints only what the test asks for
        out(cfg.get("stdout", {}).get(verb, default_out))
        out(cfg.get("stderr", {}).get(verb, default_err), "stderr")
        sys.exit(cfg.get("fail", {}).get(verb, 0))

    def compose_version(prefix):
        version = cfg.get(prefix + "_version", "2.20.3")
        if version is None and prefix + "_output" not in cfg:
            if prefix == "plugin":
                out("docker: 'compose' is not a docker command.\n", "stderr")
            else:
                out("docker-compose: command not found\n", "stderr")
            sys.exit(prefix == "plugin" and 1 or 127)
        text = cfg.get(prefix + "_output", "Docker Compose version " + str(version) + "\n")
        out(text, cfg.get(prefix + "_stream", "stdout"))
        sys.exit(cfg.get(prefix + "_exit", 0))

    def compose(cargs):
        files = []
        rest = []
        i = 0
        while i < len(cargs):
            if cargs[i] == "-f" and i + 1 < len(cargs):
                files.append(cargs[i + 1])
                i += 2
            else:
                rest.append(cargs[i])
                i += 1
        if not rest:
            sys.exit(1)
        verb = rest[0]
        if verb == "version" or verb == "--version":
            compose_version("plugin" if role == "docker" else "standalone")
        key = "compose:" + verb
        if verb == "config" and "--services" in rest:
            finish(key, "".join(s + "\n" for s in cfg.get("services", services_of(files))))
        if verb == "ps" and "--format" in rest:
            containers = cfg.get("containers")
            if containers is None:
                containers = [{"Name": "vx_stack-%s-1" % s, "Service": s, "State": "running", "Health": "",
                               "ExitCode": 0, "Status": "Up 5 minutes"} for s in cfg.get("running_services", [])]
            if cfg.get("ps_json_array"):
                finish(key, json.dumps(containers) + "\n")
            finish(key, "".join(json.dumps(c) + "\n" for c in containers))
        if verb == "config":
            if "config_output" in cfg:
                finish(key, cfg["config_output"])
            merged = "name: compose\n"
            for name in files:
                try:
                    with open(name, encoding="utf-8") as f:
                        merged += f.read()
                except OSError as e:
                    out("open %s: %s\n" % (name, e.strerror.lower()), "stderr")
                    sys.exit(1)
            finish(key, merged)
        if verb == "ps":
            services = cfg.get("running_services", [])
            finish(key, "".join(s + "\n" for s in services))
        if verb in ("up", "stop", "down"):
            finish(key, "compose %s done\n" % verb, "compose %s progress\n" % verb)
        finish(key)

    if role == "docker-compose":
        compose(args)
    if not args:
        sys.exit(1)
    verb = args[0]
    if verb == "compose":
        compose(args[1:])
    if verb == "version":
        if "server_output" in cfg:
            finish("version", cfg["server_output"])
        version = cfg.get("server_version", "24.0.7")
        if version is None:
            out("Cannot connect to the Docker daemon at unix:///var/run/docker.sock. Is the docker daemon running?\n",
                "stderr")
            sys.exit(1)
        finish("version", str(version) + "\n")
    if verb == "load":
        path = args[2] if len(args) > 2 else ""
        if not os.path.isfile(path):
            out("open %s: no such file or directory\n" % path, "stderr")
            sys.exit(1)
        finish("load", "Loaded image: vx-self-hosted:latest\n")
    if verb == "ps":
        finish("ps", "vx_backend\n" if cfg.get("backend_running") else "")
    if verb in ("stop", "rm"):
        finish(verb, "vx_backend\n")
    finish(verb)


if __name__ == "__main__":
    main()
