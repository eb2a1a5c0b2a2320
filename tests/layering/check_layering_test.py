#!/usr/bin/env python3
"""The layering check's rules, one row a case, and its walk over a small source tree."""
import pathlib
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # nothing is written into the source tree
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import check_layering  # noqa: E402

ALLOWED = True
FORBIDDEN = False

# (including module, included header, allowed)
INCLUDE_CASES = [
    ("driver", "driver/sound_driver.h", ALLOWED),
    ("driver", "driver_internal.h", ALLOWED),  # a module's own internal header
    ("driver", "synth/sound_generation.h", ALLOWED),
    ("driver", "common/common.h", ALLOWED),
    ("app", "playback/song_export.h", ALLOWED),
    ("synth", "cmath", ALLOWED),
    ("display", "display/global_layout.h", ALLOWED),  # "gl" inside a name is no OpenGL header
    ("driver", "playback/song_settings.h", FORBIDDEN),
    ("driver", "app/player_config.h", FORBIDDEN),
    ("playback", "app/player_config.h", FORBIDDEN),
    ("synth", "display/display_frame.h", FORBIDDEN),
    ("common", "synth/sound_generation.h", FORBIDDEN),
    # One level: driver and display keep apart but for the display frames.
    ("driver", "display/display_frame.h", ALLOWED),
    ("driver", "display/text_screen.h", FORBIDDEN),
    ("display", "driver/sound_driver.h", FORBIDDEN),
    # The platform module: the front end includes anything, the rest only the plain helpers.
    ("common", "platform/file_system.h", ALLOWED),
    ("playback", "platform/text_encoding.h", ALLOWED),
    ("app", "platform/desktop_window.h", FORBIDDEN),
    ("platform", "app/player_dialog.h", ALLOWED),
    ("platform", "playback/play_control.h", ALLOWED),
    # SDL, Dear ImGui and OpenGL stay in the platform module.
    ("platform", "SDL.h", ALLOWED),
    ("platform", "backends/imgui_impl_opengl3.h", ALLOWED),
    ("app", "SDL.h", FORBIDDEN),
    ("display", "SDL2/SDL_video.h", FORBIDDEN),
    ("playback", "imgui.h", FORBIDDEN),
    ("app", "backends/imgui_impl_sdl.h", FORBIDDEN),
    ("synth", "GL/gl.h", FORBIDDEN),
    ("display", "GLES3/gl3.h", FORBIDDEN),
    ("app", "glad/gl.h", FORBIDDEN),
]


class IncludeRuleTest(unittest.TestCase):
    def test_each_include(self):
        for module, header, allowed in INCLUDE_CASES:
            with self.subTest(module=module, header=header):
                fault = check_layering.include_fault(module, header)
                self.assertEqual(fault is None, allowed, fault)


class SourceTreeTest(unittest.TestCase):
    def write(self, relative, text):
        path = self.root / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text, encoding="utf-8")

    def setUp(self):
        self.directory = tempfile.TemporaryDirectory()
        self.root = pathlib.Path(self.directory.name)

    def tearDown(self):
        self.directory.cleanup()

    def test_names_each_offending_include_of_every_file(self):
        self.write("CMakeLists.txt", '#include "app/ignored.h"\n')
        self.write("synth/voices.cpp", '#include "synth/voices.h"\n  #  include "display/display_frame.h"\n')
        self.write("driver/internal/pieces.h", '#include <string>\n#include "app/player_config.h"\n')
        self.write("display/notes.txt", '#include "app/player_config.h"\n')
        self.assertEqual(check_layering.layering_faults(self.root), [
            "driver/internal/pieces.h: includes app/player_config.h: app stands above driver",
            "synth/voices.cpp: includes display/display_frame.h: display stands above synth",
        ])

    def test_a_module_without_a_level_is_a_fault(self):
        self.write("network/socket.cpp", '#include "common/common.h"\n')
        faults = check_layering.layering_faults(self.root)
        self.assertEqual(len(faults), 1)
        self.assertIn("network is no known module", faults[0])

    def test_the_exit_status_tells_whether_there_was_a_fault(self):
        self.write("app/main.cpp", '#include "playback/song_export.h"\n')
        self.assertEqual(check_layering.main(["check_layering.py", str(self.root)]), 0)
        self.write("playback/song_export.cpp", '#include "app/main.h"\n')
        self.assertEqual(check_layering.main(["check_layering.py", str(self.root)]), 1)


if __name__ == "__main__":
    unittest.main()
