#!/usr/bin/env python3
"""Checks the Kubernetes manifests in a folder without a cluster: every file parses; the Indexed Job's
shard count in its command is its number of completions; every Job reads and writes the same claim,
declared there, under the same RUN; the shell scripts they run parse. Exit 77 without PyYAML."""
import pathlib
import subprocess
import sys

try:
    import yaml
except ImportError:
    print("SKIP: python3-yaml is not installed")
    sys.exit(77)

folder = pathlib.Path(sys.argv[1])
docs = []
for path in sorted(folder.glob("*.yaml")):
    try:
        docs += [(path.name, d) for d in yaml.safe_load_all(path.read_text()) if d]
    except yaml.YAMLError as e:
        sys.exit(f"{path}: not valid YAML: {e}")

problems = []
claims = {d["metadata"]["name"] for _, d in docs if d["kind"] == "PersistentVolumeClaim"}
jobs = [(name, d) for name, d in docs if d["kind"] == "Job"]
used_claims, runs = set(), set()
indexed = 0
for name, job in jobs:
    where = f"{name}: Job {job['metadata']['name']}"
    pod = job["spec"]["template"]["spec"]
    if pod.get("restartPolicy") not in ("Never", "OnFailure"):
        problems.append(f"{where}: restartPolicy must be Never or OnFailure")
    used_claims |= {v["persistentVolumeClaim"]["claimName"] for v in pod.get("volumes", [])
                    if "persistentVolumeClaim" in v}
    for container in pod["containers"]:
        env = {e["name"]: e.get("value") for e in container.get("env", [])}
        runs.add(env.get("RUN"))
        script = container["args"][-1]
        check = subprocess.run(["sh", "-n", "-c", script], capture_output=True, text=True)
        if check.returncode != 0:
            problems.append(f"{where}: its script does not parse: {check.stderr.strip()}")
        if job["spec"].get("completionMode") == "Indexed":
            indexed += 1
            completions = job["spec"].get("completions")
            if str(completions) != env.get("SHARDS"):
                problems.append(f"{where}: {completions} completions but SHARDS={env.get('SHARDS')}")
            if job["spec"].get("parallelism", 1) > completions:
                problems.append(f"{where}: parallelism above completions")
            if '--shard "$JOB_COMPLETION_INDEX/$SHARDS"' not in script:
                problems.append(f"{where}: the arena is not given --shard JOB_COMPLETION_INDEX/SHARDS")
if indexed != 1:
    problems.append(f"{indexed} Indexed Jobs, where one plays the shards")
if len(jobs) < 2:
    problems.append("no report Job beside the shards")
if used_claims - claims or len(used_claims) != 1:
    problems.append(f"the Jobs use claims {sorted(used_claims)}, of which {sorted(claims)} are declared")
if len(runs) != 1:
    problems.append(f"the Jobs name different runs: {sorted(map(str, runs))}")
if problems:
    sys.exit("\n".join(problems))
print(f"{len(docs)} manifests in {folder}: consistent")
