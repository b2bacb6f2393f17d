"""How fast the device runs in the browser: renders speech with window.kvdevice.render in
headless chromium and prints emulated seconds per wall second; then lets the live page speak
for a while and prints the worklet's underruns.

usage: /usr/bin/python3 tests/web/measure_speed.py [SITE] [REPEATS]
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

TEXT = ('hello world yes no zero one two three four five six seven eight nine ten '
        'hello world yes no zero one two three four five six seven eight nine ten')


def main():
    harness.main_guard()
    site_dir = sys.argv[1] if len(sys.argv) > 1 else 'build-web'
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    site = harness.Site(site_dir)
    browser = harness.Browser()
    try:
        assert browser.open(site.url) is True
        harness.render(browser, {'text': 'hi'})  # warm-up: compiled code, the demo image
        ratios = []
        for _ in range(repeats):
            samples, rate, _, wall = harness.render(browser, {'text': TEXT})
            emulated = len(samples) / rate
            ratios.append(emulated / wall)
            print('render: %.2f s emulated in %.3f s wall: %.1fx real time' % (emulated, wall, ratios[-1]))
        ratios.sort()
        print('render median: %.1fx real time (%d runs)' % (ratios[len(ratios) // 2], repeats))

        box = browser.driver.find_element('id', 'text')
        before = browser.driver.execute_script('return kvdevice.underruns')
        box.send_keys(TEXT + '\n')
        start = time.monotonic()
        while time.monotonic() - start < 120:
            time.sleep(0.5)
            if browser.driver.execute_script('return kvdevice.utterances >= 2 && !kvdevice.speaking'):
                break
        spoken = time.monotonic() - start
        after = browser.driver.execute_script('return kvdevice.underruns')
        print('live: %.1f s of speech, %d underrun quanta' % (spoken, after - before))
    finally:
        browser.close()
        site.close()


if __name__ == '__main__':
    main()
