#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""The workbench in a real browser: Debian's headless Chromium driven through chromium-driver.

Usage: browser_test.py WORKBENCH WEB_DIR EXAMPLES_DIR [SCREENSHOT_DIR]
Starts the workbench on a fresh folder, opens its page with the token and works as a user would.
Exits 77 (skipped) when Chromium, its driver or Selenium is missing.
"""
import base64
import http.server
import io
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request
import wave

import numpy

SKIP = 77
CHROMIUM = shutil.which('chromium')
DRIVER = shutil.which('chromedriver')
try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
except ImportError:
    webdriver = None

WORKBENCH, WEB, EXAMPLES = sys.argv[1:4] if len(sys.argv) >= 4 else (None, None, None)
SHOTS = sys.argv[4] if len(sys.argv) > 4 else None


def wait_for(condition, timeout=15.0, what='the condition'):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.02)
    raise AssertionError(f'timed out after {timeout} s waiting for {what}')


def decode_wav(b64):
    with wave.open(io.BytesIO(base64.b64decode(b64))) as w:
        assert w.getsampwidth() == 2 and w.getnchannels() == 1, 'the audition is 16-bit mono'
        samples = numpy.frombuffer(w.readframes(w.getnframes()), dtype='<i2').astype(float) / 32768
        return w.getframerate(), samples


def pitch(rate, samples, start, end):
    # The strongest partial of a square lead is its fundamental.
    part = samples[int(start * rate):int(end * rate)]
    spectrum = numpy.abs(numpy.fft.rfft(part * numpy.hanning(len(part)), 8 * len(part)))
    spectrum[:int(50 * 8 * len(part) / rate)] = 0  # no DC
    return numpy.argmax(spectrum) * rate / (8 * len(part))


def sound_ends(rate, samples, threshold=1e-3):
    # The end of the last 5 ms window that moves: with its flags off the chip holds a constant level.
    window = int(0.005 * rate)
    rms = [numpy.std(samples[i:i + window]) for i in range(0, len(samples) - window, window)]
    loud = [i for i, r in enumerate(rms) if r > threshold]
    return (loud[-1] + 1) * window / rate if loud else 0.0


class ForeignSite:
    """Another web page the user might visit, on another port: it tries to read the workbench's patches."""

    def __init__(self, target, token):
        # A read with the token (the browser asks first, and is refused), then a write the browser sends
        # without asking: a form-like POST, which cannot carry the token's header.
        page = f"""<!doctype html><script>
          fetch('{target}/api/copy', {{method: 'POST', mode: 'no-cors', headers: {{'Content-Type': 'text/plain'}},
                body: JSON.stringify({{example: 'pluck.py', file: 'planted.py', index: null}})}}).catch(() => {{}})
          .then(() => fetch('{target}/api/patches', {{headers: {{'X-Tobrelund-Token': '{token}'}}}}))
          .then(r => r.text()).then(t => document.title = 'read: ' + t, e => document.title = 'refused: ' + e);
        </script>""".encode()

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header('Content-Type', 'text/html')
                self.end_headers()
                self.wfile.write(page)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
        self.url = f'http://127.0.0.1:{self.server.server_address[1]}/'
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class Workbench(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix='workbench-test-')
        cls.folder = os.path.join(cls.tmp, 'patches')
        os.mkdir(cls.folder)
        cls.server = subprocess.Popen([WORKBENCH, '--folder', cls.folder, '--port', '0', '--web', WEB,
                                       '--examples', EXAMPLES], stdout=subprocess.PIPE, text=True)
        line = cls.server.stdout.readline().strip()
        assert line.startswith('Tobrelund workbench: http://127.0.0.1:'), f'the workbench printed {line!r}'
        cls.url = line.split(': ', 1)[1]
        cls.origin = cls.url.split('/?')[0]
        cls.token = cls.url.split('token=')[1]
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for arg in ['--headless=new', '--no-sandbox', '--disable-dev-shm-usage', '--window-size=1600,1100',
                    '--autoplay-policy=no-user-gesture-required', '--hide-scrollbars']:
            options.add_argument(arg)
        options.set_capability('goog:loggingPrefs', {'browser': 'ALL'})
        cls.driver = webdriver.Chrome(service=Service(DRIVER), options=options)
        cls.driver.set_script_timeout(30)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.server.terminate()
        cls.server.wait(10)
        cls.server.stdout.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    # --- Helpers ---

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def renders(self):
        return self.js('return window.workbench ? window.workbench.renders : -1')

    def open_page(self):
        self.driver.get(self.url)
        wait_for(lambda: self.driver.find_elements(By.CSS_SELECTOR, '#examples li[data-file="pluck.py"]'),
                 what='the examples listed')

    def open_example(self, file, notes):
        self.open_page()
        field = self.driver.find_element(By.ID, 'phrase-notes')
        field.clear()
        field.send_keys(notes)
        before = self.renders()
        self.driver.find_element(By.CSS_SELECTOR, f'#examples li[data-file="{file}"]').click()
        wait_for(lambda: self.renders() > before and self.js('return window.workbench.open.file') == file,
                 what=f'{file} rendered')
        return self.js('return window.workbench.last')

    def change_line(self, pattern, text):
        """Replaces the editor's line holding pattern, as typing would, and waits for the audition it causes."""
        line = self.js('return window.workbench.findLine(arguments[0])', pattern)
        self.assertIsNotNone(line, f'no line holds {pattern!r}')
        before = self.renders()
        self.js('window.workbench.setLine(arguments[0], arguments[1])', line, text)
        wait_for(lambda: self.renders() > before, what='the audition after the change')
        return line, self.js('return window.workbench.last')

    def fetch(self, path, headers=None, method='GET', body=None):
        request = urllib.request.Request(self.origin + path, method=method, headers=headers or {},
                                         data=json.dumps(body).encode() if body is not None else None)
        try:
            with urllib.request.urlopen(request, timeout=10) as response:
                return response.status, json.loads(response.read() or b'null')
        except urllib.error.HTTPError as e:
            return e.code, json.loads(e.read() or b'null')

    def page_fetch(self, path):
        # From the page itself, with its token: what the page's own code could reach.
        return self.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            fetch(arguments[0], {headers: {'X-Tobrelund-Token': arguments[1]}})
              .then(async r => done([r.status, await r.json()]), e => done([0, String(e)]));""", path, self.token)

    def screenshot(self, name):
        if SHOTS:
            time.sleep(0.3)  # the lanes drawn after the last render
            self.driver.save_screenshot(os.path.join(SHOTS, f'workbench-{name}.png'))

    # --- Tests ---

    def test_example_change_heard_and_drawn(self):
        result = self.open_example('pluck.py', 'A4:1')
        rate, samples = decode_wav(result['audio'])
        self.assertAlmostEqual(len(samples) / rate, 1.5, delta=0.01)  # the note, then the phrase's tail
        self.assertAlmostEqual(pitch(rate, samples, 0.1, 0.9), 440, delta=3)
        self.assertTrue(1.0 <= sound_ends(rate, samples) <= 1.2, 'the pluck stops soon after its release')
        self.assertEqual(result['errors'], [])
        pitch_lane = self.driver.find_element(By.CSS_SELECTOR, '.lane[data-lane="pitch"]')
        level_lane = self.driver.find_element(By.CSS_SELECTOR, '.lane[data-lane="level"]')
        pitch_before, level_before = pitch_lane.screenshot_as_png, level_lane.screenshot_as_png

        # An octave up and held at full level: heard, and drawn in the lanes.
        _, result = self.change_line('A.toneperiod = note.toneperiod()', '    A.toneperiod = note.toneperiod() / 2')
        rate, samples = decode_wav(result['audio'])
        self.assertAlmostEqual(pitch(rate, samples, 0.1, 0.9), 880, delta=5)
        for f in result['frames'][:40]:
            self.assertAlmostEqual(f['tone_hz'], 880, delta=2, msg='the tracer reports 880 Hz too')
        self.change_line('A.level = decay[note.onframe]', '    A.level = 15')
        pitch_lane = self.driver.find_element(By.CSS_SELECTOR, '.lane[data-lane="pitch"]')
        level_lane = self.driver.find_element(By.CSS_SELECTOR, '.lane[data-lane="level"]')
        self.assertNotEqual(pitch_lane.screenshot_as_png, pitch_before, 'the pitch lane follows the change')
        self.assertNotEqual(level_lane.screenshot_as_png, level_before, 'the level lane follows the change')

        # The playhead follows the sound across the lanes.
        wait_for(lambda: self.js('const p = document.querySelector(".playhead"); '
                                 'return p && p.style.display === "block" && parseFloat(p.style.left) > 60'),
                 what='the playhead moving')

        # Hovering a frame shows its registers.
        webdriver.ActionChains(self.driver).move_to_element(level_lane).perform()
        wait_for(lambda: 'A.level 15' in self.driver.find_element(By.ID, 'registers').text, what='the registers shown')

    def test_errors_at_their_lines(self):
        # (what, the line to change, its new text, the kind, how the editor marks it); the last is the picture.
        cases = [
            ('a register typo', 'A.level = decay[note.onframe]', '    A.levle = decay[note.onframe]', 'Register', 'warning'),
            ('an exception', 'A.level = decay[note.onframe]', '    A.level = decay[note.onframe] / 0', 'Exception', 'error'),
            ('a syntax error', "decay = Poly('15", "decay = Poly('15 14'", 'SyntaxError', 'error'),
        ]
        for what, pattern, text, kind, severity in cases:
            with self.subTest(what):
                self.open_example('pluck.py', 'A4:0.5')
                line, result = self.change_line(pattern, text)
                self.assertEqual([(e['line'], e['kind']) for e in result['errors']][:1], [(line, kind)])
                wait_for(lambda: line in self.js('return window.workbench.diagnosticLines()'), what='the diagnostic')
                self.assertTrue(self.driver.find_elements(By.CSS_SELECTOR, f'.cm-lintRange-{severity}'), 'marked')
                problem = self.driver.find_element(By.CSS_SELECTOR, '#problems .problem')
                self.assertIn(f'line {line}', problem.text)
                self.assertIn(result['errors'][0]['message'], problem.text)
        # A patch that does not load keeps the last lanes that played, faded.
        self.assertIn('stale', self.driver.find_element(By.TAG_NAME, 'body').get_attribute('class'))
        self.assertTrue(self.driver.find_elements(By.CSS_SELECTOR, '.lane[data-lane="pitch"]'))
        mark = self.driver.find_element(By.CSS_SELECTOR, '.cm-lintRange-error')
        webdriver.ActionChains(self.driver).move_to_element(mark).perform()
        wait_for(lambda: self.driver.find_elements(By.CSS_SELECTOR, '.cm-tooltip-lint'), what="the error's tooltip")
        self.screenshot('error')

    def test_keyboard_plays_a_note(self):
        self.open_example('pluck.py', 'A4:0.5')
        self.driver.find_element(By.TAG_NAME, 'body').send_keys('h')  # A of the keyboard's octave 4
        wait_for(lambda: self.js('return window.workbench.keysCached.includes(69)'), what='the key rendered')

    def test_save_asks_before_overwriting(self):
        self.open_page()
        self.driver.find_element(By.ID, 'new-file').send_keys('mylead.py')
        self.driver.find_element(By.CSS_SELECTOR, '#new-patch button').click()
        wait_for(lambda: self.js('return window.workbench.open && window.workbench.open.file') == 'mylead.py',
                 what='the new patch open')
        path = os.path.join(self.folder, 'mylead.py')
        with open(path, 'a') as f:
            f.write('# changed by another editor\n')
        leaving = ('const e = new Event("beforeunload", {cancelable: true}); dispatchEvent(e); '
                   'return e.defaultPrevented')
        self.assertFalse(self.js(leaving), 'nothing to lose yet')
        self.js('window.workbench.setLine(1, "# my lead")')
        self.assertTrue(self.js(leaving), 'the page warns before closing with unsaved changes')
        self.driver.find_element(By.ID, 'save').click()
        dialog = wait_for(lambda: [d for d in self.driver.find_elements(By.ID, 'conflict') if d.is_displayed()],
                          what='the conflict asked about')[0]
        dialog.find_element(By.CSS_SELECTOR, 'button[value="cancel"]').click()
        with open(path) as f:
            self.assertIn('changed by another editor', f.read(), 'kept until the user says otherwise')
        self.driver.find_element(By.ID, 'save').click()
        dialog = wait_for(lambda: [d for d in self.driver.find_elements(By.ID, 'conflict') if d.is_displayed()],
                          what='the conflict asked about again')[0]
        dialog.find_element(By.CSS_SELECTOR, 'button[value="overwrite"]').click()
        def saved():
            with open(path) as f:
                return f.read().startswith('# my lead\n')
        wait_for(saved, what='the save')
        wait_for(lambda: not self.js(leaving), what='nothing left to lose')

    def test_refused_requests(self):
        self.open_page()
        token = {'X-Tobrelund-Token': self.token}
        cases = [
            ('no token', '/api/patches', {}, 403),
            ('a wrong token', '/api/patches', {'X-Tobrelund-Token': '0' * 32}, 403),
            ('another origin', '/api/patches', {**token, 'Origin': 'http://127.0.0.1:1'}, 403),
            ('a rebound host name', '/api/patches', {**token, 'Host': 'attacker.example:80'}, 403),
            ('a parent path', '/api/patch?file=../secret.py', token, 400),
            ('an absolute path', '/api/patch?file=/etc/passwd', token, 400),
        ]
        for what, path, headers, status in cases:
            with self.subTest(what):
                code, body = self.fetch(path, headers)
                self.assertEqual(code, status)
                self.assertTrue(body and body.get('error'), 'a reason a user can read')

        # A symlink out of the folder, and the same paths from the page's own code.
        outside = os.path.join(self.tmp, 'outside.py')
        with open(outside, 'w') as f:
            f.write('secret = 1\n')
        link = os.path.join(self.folder, 'escape.py')
        os.symlink(outside, link)
        self.assertEqual(self.page_fetch('/api/patch?file=escape.py')[0], 403)
        os.remove(link)
        self.assertEqual(self.page_fetch('/api/patch?file=..%2Fsecret.py')[0], 400)
        self.assertEqual(self.page_fetch('/api/patches')[0], 200)

        # Another site's page, even knowing the token, reads nothing.
        site = ForeignSite(self.origin, self.token)
        try:
            self.driver.get(site.url)
            title = wait_for(lambda: self.driver.title, what='the foreign page done')
            self.assertTrue(title.startswith('refused'), title)
            self.assertFalse(os.path.exists(os.path.join(self.folder, 'planted.py')), 'nothing written')
        finally:
            site.close()

    def test_zz_audition_time_and_screenshot(self):
        # Last: the two-second phrase's figure, and the picture of a patch with its lanes.
        self.open_example('vibrato.py', 'A4:0.5 C5:0.5 E5:0.5')
        self.assertAlmostEqual(self.js('return window.workbench.last.seconds'), 2.0)
        line = self.js('return window.workbench.findLine("program.index")')
        heard = lambda: self.js('return window.workbench.heard')
        typed, direct, drawn, engine = [], [], [], []
        for i in range(10):
            before = heard()
            start = time.monotonic()
            self.js('window.workbench.setLine(arguments[0], arguments[1])', line, f'program.index = {i + 1}')
            wait_for(lambda: heard() > before, what='the audition')
            typed.append(1000 * (time.monotonic() - start))
            wait_for(lambda: self.js('return window.workbench.last.timing'), what='the lanes drawn')
            before, shown = heard(), self.renders()
            start = time.monotonic()
            self.js('window.workbench.renderNow()')
            wait_for(lambda: heard() > before, what='the audition')
            direct.append(1000 * (time.monotonic() - start))
            wait_for(lambda: self.renders() > shown, what='the lanes drawn')
            drawn.append(1000 * (time.monotonic() - start))
            engine.append(self.js('return window.workbench.last.timing.engine'))
        median = lambda values: f'{statistics.median(values):.0f} ms'
        print(f'audition of a 2-second phrase (medians of {len(direct)}): playing in the page {median(direct)} after '
              f'the request (the engine {median(engine)} of it), lanes drawn at {median(drawn)}; '
              f'{median(typed)} from a change, with the 300 ms pause in typing', flush=True)
        level_lane = self.driver.find_element(By.CSS_SELECTOR, '.lane[data-lane="level"]')
        webdriver.ActionChains(self.driver).move_to_element_with_offset(level_lane, 80, 0).perform()
        self.screenshot('patch')


if __name__ == '__main__':
    missing = [name for name, found in (('chromium', CHROMIUM), ('chromedriver (chromium-driver)', DRIVER),
                                        ('Selenium (python3-selenium)', webdriver)) if not found]
    if missing:
        print(f'Skipped: {", ".join(missing)} missing; tools/install-deps installs them', flush=True)
        sys.exit(SKIP)
    if not WORKBENCH:
        print(__doc__)
        sys.exit(2)
    sys.argv[1:] = [a for a in sys.argv[1:] if a.startswith('-')] + ['-v']
    sys.exit(0 if unittest.main(exit=False).result.wasSuccessful() else 1)
