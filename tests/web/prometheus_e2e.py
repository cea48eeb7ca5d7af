#!/usr/bin/python3
"""The station in a real Prometheus.

usage: prometheus_e2e.py PROGRAM SIMULATOR SOURCE_DIR

promtool finds nothing to say about /metrics; the fleet's examples (packaging/prometheus: the
configuration, a site's targets and the alert rules, each shown in docs/web-and-fleet.md word for
word) pass promtool check config and check rules; a Prometheus server on loopback, with the
page's file-based targets and the rules, scrapes the station every second and its query API
returns scale 1's weight. Exit status 0 passed, 1 failed."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from estacao import LONG, Station, check, free_port, get, run, wait_until  # noqa: E402


def main(program, simulator, source):
    examples = os.path.join(source, "packaging", "prometheus")
    rules = os.path.join(examples, "servidor-serial.rules.yml")
    page = os.path.join(source, "docs", "web-and-fleet.md")
    with open(page, encoding="utf-8") as f:
        shown_on_page = f.read()
    for name in ("prometheus.yml", "servidor-serial-norte.yml", "servidor-serial.rules.yml"):
        with open(os.path.join(examples, name)) as f:
            # The page shows each file as a code block, indented by four blanks.
            shown = "\n".join("    " + line if line else "" for line in f.read().splitlines())
        check(shown in shown_on_page, "%s differs from packaging/prometheus/%s" % (page, name))
    checked = subprocess.run(["promtool", "check", "config", os.path.join(examples, "prometheus.yml")],
                             capture_output=True, text=True)
    check(checked.returncode == 0, "promtool check config: " + checked.stdout + checked.stderr)
    checked = subprocess.run(["promtool", "check", "rules", rules], capture_output=True, text=True)
    check(checked.returncode == 0, "promtool check rules: " + checked.stdout + checked.stderr)

    work = tempfile.mkdtemp(prefix="prometheus-web.")
    prometheus = None
    try:
        with Station(program, simulator) as station:
            status, metrics = get("http://127.0.0.1:%d/metrics" % station.web_port)
            check(status == 200, "GET /metrics: %s" % status)
            lint = subprocess.run(["promtool", "check", "metrics"], input=metrics, capture_output=True)
            check(lint.returncode == 0 and not lint.stdout and not lint.stderr,
                  "promtool check metrics: " + (lint.stdout + lint.stderr).decode())
            for line in (b"servidor_serial_journal_writable 1\n", b"servidor_serial_journal_last_id 0\n",
                         b'servidor_serial_weighings_total{scale="1"} 0\n'):
                check(line in metrics, "no %r in /metrics" % line)

            shutil.copy(rules, work)
            with open(os.path.join(work, "servidor-serial-test.yml"), "w") as f:
                f.write("- targets:\n    - 127.0.0.1:%d\n  labels:\n    site: test\n" % station.web_port)
            with open(os.path.join(work, "prometheus.yml"), "w") as f:
                f.write("global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                        "rule_files:\n  - servidor-serial.rules.yml\n"
                        "scrape_configs:\n  - job_name: servidor-serial\n    file_sd_configs:\n"
                        "      - files:\n          - servidor-serial-*.yml\n")
            port = free_port()
            prometheus = subprocess.Popen(
                ["prometheus", "--config.file=" + os.path.join(work, "prometheus.yml"),
                 "--storage.tsdb.path=" + os.path.join(work, "data"), "--web.listen-address=127.0.0.1:%d" % port],
                cwd=work, stdout=subprocess.DEVNULL, stderr=open(os.path.join(work, "prometheus.log"), "wb"))

            def weight():
                query = urllib.parse.urlencode({"query": 'servidor_serial_weight{scale="1",site="test"}'})
                status, body = get("http://127.0.0.1:%d/api/v1/query?%s" % (port, query))
                if status != 200:
                    return None
                result = json.loads(body)["data"]["result"]
                return result[0]["value"][1] if result else None

            value = wait_until(weight, LONG, 0.5)
            with open(os.path.join(work, "prometheus.log")) as f:
                log = f.read()[-2000:]
            check(value == "1520", "Prometheus's query returned %r\n%s" % (value, log))
            status, body = get("http://127.0.0.1:%d/api/v1/rules" % port)
            check(status == 200 and json.loads(body)["data"]["groups"][0]["name"] == "servidor-serial",
                  "the alert rules were not loaded")
    finally:
        if prometheus and prometheus.poll() is None:
            prometheus.terminate()
            prometheus.wait(timeout=20)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    run(main)
