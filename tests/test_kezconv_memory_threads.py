"""kezconv under address-space limits stepped 512 kB at a time, at one
thread and at eight (memory_steps.py): the formats that read their input
once, and every limit below the converter's line buffer."""
import unittest

import memory_steps


class OnePassFormats(memory_steps.SteppedLimitsTest):
    def test_every_limit_ends_cleanly_and_as_one_thread(self):
        self.assertEveryLimitEndsCleanly(["csv", "txt", "docs", "lims", "bulk"], below_buffer=True)


if __name__ == "__main__":
    unittest.main()
