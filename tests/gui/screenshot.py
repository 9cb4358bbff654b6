"""Takes a picture of the program's window once its page has drawn: screenshot.py OUT.png"""

import subprocess
import sys
import time

import kvgui


def main():
    out = sys.argv[1]
    program = kvgui.Program()
    try:
        program.eval("document.fonts.ready.then(() => true)")
        kvgui.wait_for(lambda: program.eval("document.getElementById('root').childElementCount > 0"),
                       what="the page to draw")
        time.sleep(1.0)  # the agent status settles and the frame is painted
        subprocess.run(["import", "-window", program.window(), out], check=True)
    finally:
        program.close()


if __name__ == "__main__":
    main()
