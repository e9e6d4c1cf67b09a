"""kezconv under address-space limits stepped 512 kB at a time, at one
thread and at eight (memory_steps.py): the formats that write a script
beside their data, two of them reading their input twice."""
import unittest

import memory_steps


class ScriptFormats(memory_steps.SteppedLimitsTest):
    def test_every_limit_ends_cleanly_and_as_one_thread(self):
        self.assertEveryLimitEndsCleanly(["sas", "stata", "r"], below_buffer=False)


if __name__ == "__main__":
    unittest.main()
