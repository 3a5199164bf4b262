#!/usr/bin/python3
"""The live page in a real browser: Debian's chromium, headless, driven by its
chromium-driver through python3-selenium, against the simulated monitor on a
loopback port.

usage: web_page_test.py MONITOR [unittest's options]

MONITOR is tcs34725-monitor-sim. Exit status 77 (a skip, to CTest) where the
browser, its driver or selenium is missing, saying which Debian package
brings it. With TCS_WEB_SCREENSHOT=FILE the page is also saved as a picture
(docs/web.md says how it is refreshed).
"""

import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

CHROMIUM = "/usr/bin/chromium"
DRIVER = "/usr/bin/chromedriver"
MONITOR = None  # from the command line

# Waits are for a condition, never a fixed time: this long at most.
PATIENCE = 30


def missing():
    try:
        import selenium  # noqa: F401
    except ImportError:
        return "selenium is not installed for /usr/bin/python3: install python3-selenium"
    if not os.access(CHROMIUM, os.X_OK):
        return CHROMIUM + " is not installed: install chromium"
    if not os.access(DRIVER, os.X_OK):
        return DRIVER + " is not installed: install chromium-driver"
    return None


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(condition, what, patience=PATIENCE):
    deadline = time.monotonic() + patience
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("waited %d s for %s" % (patience, what))
        time.sleep(0.05)


class Monitor:
    """tcs34725-monitor-sim serving on a loopback port, fast: a record every
    tenth of a second of real time (TCS_SIM_TIME_SCALE 10, an interval of 1 s
    of board time)."""

    def __init__(self, port=None, scene=None, options=()):
        self.port = port or free_port()
        env = dict(os.environ)
        env.update({
            "TCS_SIM_TIME_SCALE": "10",
            "TCS_PUBLISH_INTERVAL": "1",
            "TCS_SIM_REFLECTANCE": "0,0,0,0",
        })
        if scene:
            env["TCS_SIM_SCENE"] = scene
        self.process = subprocess.Popen(
            [MONITOR, "--listen=127.0.0.1:%d" % self.port] + list(options), env=env,
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        wait_for(lambda: self.get("/api/latest") is not None, "the monitor's first record")

    def get(self, path):
        try:
            with urllib.request.urlopen("http://127.0.0.1:%d%s" % (self.port, path), timeout=5) as r:
                return json.loads(r.read().decode())
        except (urllib.error.URLError, ConnectionError, OSError, ValueError):
            return None

    def record_at(self, time_text):
        """The record of that time, from the ring."""
        for record in self.get("/api/records") or []:
            if record["time"] == time_text:
                return record
        return None

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
            self.process.wait(timeout=10)
        self.process.stderr.close()


def browser(width=1000, height=1100, phone=False):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    profile = tempfile.mkdtemp(prefix="tcs34725-chromium-")
    for argument in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--user-data-dir=" + profile, "--window-size=%d,%d" % (width, height)]:
        options.add_argument(argument)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    if phone:
        options.add_experimental_option("mobileEmulation",
                                        {"deviceMetrics": {"width": width, "height": height, "pixelRatio": 2}})
    options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
    driver = webdriver.Chrome(service=Service(DRIVER), options=options)
    driver.profile = profile
    return driver


def close(driver):
    driver.quit()
    shutil.rmtree(driver.profile, ignore_errors=True)


# What the page shows, read at one moment.
SHOWN = """
const text = (id) => document.getElementById(id).textContent;
const svg = (id) => Number(document.getElementById(id).dataset.points);
return {
  time: document.getElementById("time").dateTime,
  swatch: getComputedStyle(document.getElementById("swatch")).backgroundColor,
  colour: text("colour"),
  illuminance: text("illuminance"),
  cct: text("cct"),
  saturated: text("saturated"),
  gain: text("gain"),
  integration: text("integration"),
  live: document.getElementById("live").dataset.live,
  notice: document.getElementById("notice").hidden ? "" : text("notice"),
  lux_points: svg("plot-lux"),
  cct_points: svg("plot-cct"),
  marker: window.tcsMarker || null,
};
"""


def number(value):
    """A record's number as the page writes it: as the record has it."""
    if float(value).is_integer():
        return str(int(value))
    return repr(float(value))


def rgb(hex_colour):
    value = int(hex_colour[1:], 16)
    return "rgb(%d, %d, %d)" % (value >> 16, (value >> 8) & 0xFF, value & 0xFF)


class WebPage(unittest.TestCase):
    def setUp(self):
        self.monitors = []
        self.drivers = []

    def tearDown(self):
        for driver in self.drivers:
            close(driver)
        for monitor in self.monitors:
            monitor.stop()

    def start_monitor(self, **kwargs):
        monitor = Monitor(**kwargs)
        self.monitors.append(monitor)
        return monitor

    def open(self, monitor, **kwargs):
        driver = browser(**kwargs)
        self.drivers.append(driver)
        driver.get("http://127.0.0.1:%d/" % monitor.port)
        return driver

    def shown(self, driver):
        return driver.execute_script(SHOWN)

    def test_the_page_shows_the_latest_record_and_nothing_from_elsewhere(self):
        # The default scene drifts: each record differs from the one before.
        monitor = self.start_monitor()
        driver = self.open(monitor)
        shown = wait_for(lambda: (lambda s: s if s["time"] and s["live"] == "yes" else None)(self.shown(driver)),
                         "the page to show a record, live")
        record = wait_for(lambda: monitor.record_at(shown["time"]), "the shown record in the ring")
        self.assertEqual(shown["swatch"], rgb(record["rgb888"]))
        self.assertEqual(shown["colour"], record["rgb888"])
        self.assertEqual(shown["illuminance"], number(record["illuminance_lx"]) + " lx")
        self.assertEqual(shown["cct"], number(record["cct_k"]) + " K")
        self.assertEqual(shown["saturated"], "no")
        self.assertEqual(shown["gain"], "%d×" % record["gain"])
        self.assertEqual(shown["integration"], number(record["integration_ms"]) + " ms")

        origin = "http://127.0.0.1:%d/" % monitor.port
        requested = []
        for entry in driver.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            if message["method"] == "Network.requestWillBeSent":
                requested.append(message["params"]["request"]["url"])
        # What goes out on the network (the browser's own chrome:// pages do not).
        network = [url for url in requested if url.split(":", 1)[0] in ("http", "https", "ws", "wss", "ftp")]
        self.assertIn(origin + "api/records", network)
        self.assertEqual([url for url in network if not url.startswith(origin)], [])
        self.assertEqual([e for e in driver.get_log("browser") if e["level"] == "SEVERE"], [])

        screenshot = os.environ.get("TCS_WEB_SCREENSHOT")
        if screenshot:
            wait_for(lambda: self.shown(driver)["lux_points"] >= 150, "a plot worth a picture", 60)
            driver.save_screenshot(screenshot)

    def test_the_plots_grow_with_each_record_without_a_reload(self):
        monitor = self.start_monitor(scene="0.5,0.25,0.125,0.0625")
        driver = self.open(monitor)
        wait_for(lambda: self.shown(driver)["lux_points"] > 0, "a first point")
        driver.execute_script("window.tcsMarker = 'still this page';")
        before = self.shown(driver)
        after = wait_for(lambda: (lambda s: s if s["lux_points"] >= before["lux_points"] + 5 else None)(
            self.shown(driver)), "five more points")
        self.assertEqual(after["marker"], "still this page")
        # One point per record of the hour up to the one shown, in each plot
        # (once the page has drawn what it shows).
        def drawn_as_recorded():
            shown = self.shown(driver)
            records = [r for r in monitor.get("/api/records") or [] if r["time"] <= shown["time"]]
            return (shown["lux_points"] == len([r for r in records if r["illuminance_lx"] is not None]) and
                    shown["cct_points"] == len([r for r in records if r["cct_k"] is not None]))
        wait_for(drawn_as_recorded, "a point for each record")
        # The day's span shows them too.
        driver.find_element("css selector", "button[data-span='86400']").click()
        wait_for(lambda: self.shown(driver)["lux_points"] >= after["lux_points"], "the day's plot")
        self.assertEqual(self.shown(driver)["marker"], "still this page")

    def test_moonlight_shows_the_digits_its_record_has(self):
        # 0.05 lx under the automatic range: at 60x and 614.4 ms the record
        # says some 0.05 lx with three significant digits, and so does the page.
        monitor = self.start_monitor(scene="0.000522,0.0000664,0.000392,0.0000339", options=["--auto-range"])
        driver = self.open(monitor)

        def at_the_most_sensitive_range():
            shown = self.shown(driver)
            if shown["gain"] != "60×" or shown["integration"] != "614.4 ms":
                return None
            return shown
        shown = wait_for(at_the_most_sensitive_range, "a record at 60x and 614.4 ms")
        record = wait_for(lambda: monitor.record_at(shown["time"]), "the shown record in the ring")
        self.assertEqual(shown["illuminance"], number(record["illuminance_lx"]) + " lx")
        self.assertLess(abs(record["illuminance_lx"] - 0.05), 0.005, record)
        self.assertNotEqual(shown["illuminance"], "0.1 lx")

    def test_a_saturated_scene_says_so(self):
        monitor = self.start_monitor(scene="200,200,200,200")
        driver = self.open(monitor)
        shown = wait_for(lambda: (lambda s: s if s["time"] else None)(self.shown(driver)), "a record")
        self.assertEqual(shown["illuminance"], "saturated")
        self.assertEqual(shown["cct"], "saturated")
        self.assertTrue(shown["saturated"].startswith("yes"), shown["saturated"])
        self.assertEqual(shown["lux_points"], 0)
        record = wait_for(lambda: monitor.record_at(shown["time"]), "the shown record in the ring")
        self.assertIsNone(record["illuminance_lx"])
        self.assertEqual(shown["swatch"], rgb(record["rgb888"]))

    def test_the_page_says_when_the_monitor_is_gone_and_comes_back(self):
        first = self.start_monitor()
        driver = self.open(first)
        wait_for(lambda: self.shown(driver)["live"] == "yes", "the page to be live")
        port = first.port
        first.stop()
        self.monitors.remove(first)
        wait_for(lambda: self.shown(driver)["live"] == "no", "the page to say the monitor is gone")
        second = self.start_monitor(port=port)
        shown = wait_for(lambda: (lambda s: s if s["live"] == "yes" and s["notice"] else None)(self.shown(driver)),
                         "the page to be live again and say the monitor restarted")
        self.assertIn("restarted", shown["notice"])
        # Records of the new run, without a reload.
        wait_for(lambda: second.record_at(self.shown(driver)["time"]), "a record of the new run on the page")

    def test_a_page_loaded_again_and_again_leaves_no_stream_behind(self):
        # More loads in one tab than the browser keeps connections to one
        # host (6): each page's stream must go with it, or the next load
        # waits for a connection.
        monitor = self.start_monitor()
        driver = self.open(monitor)
        for _ in range(8):
            driver.get("about:blank")
            driver.get("http://127.0.0.1:%d/" % monitor.port)
            wait_for(lambda: self.shown(driver)["live"] == "yes", "the page to be live")

        def streams_open():
            with urllib.request.urlopen("http://127.0.0.1:%d/metrics" % monitor.port, timeout=5) as r:
                for line in r.read().decode().splitlines():
                    if line.startswith("tcs34725_http_event_streams "):
                        return int(line.split()[1])
            return None
        wait_for(lambda: streams_open() == 1, "the one stream of the page shown")

    def test_nothing_overflows_a_phone(self):
        monitor = self.start_monitor()
        driver = self.open(monitor, width=375, height=812, phone=True)
        wait_for(lambda: self.shown(driver)["lux_points"] > 1, "the plots")
        width, overflowing = driver.execute_script("""
            const limit = document.documentElement.clientWidth;
            const out = [...document.querySelectorAll("body *")]
              .filter((e) => e.getBoundingClientRect().right > limit + 0.5)
              .map((e) => e.tagName + (e.id ? "#" + e.id : ""));
            return [document.documentElement.scrollWidth, out];
        """)
        self.assertLessEqual(width, 375)
        self.assertEqual(overflowing, [])


def main():
    global MONITOR
    if len(sys.argv) < 2:
        print("usage: web_page_test.py MONITOR [unittest's options]", file=sys.stderr)
        return 2
    MONITOR = sys.argv.pop(1)
    reason = missing()
    if reason:
        print("skipped: " + reason)
        return 77
    probe = subprocess.run([MONITOR, "--listen=%d" % free_port()],
                           env=dict(os.environ, TCS_SIM_CLOCK="virtual", TCS_SIM_SIGINT_AT_MS="1"),
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if "no web server" in probe.stderr:
        print("skipped: this build has no web server: install libmicrohttpd-dev")
        return 77
    result = unittest.main(exit=False, verbosity=2).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
