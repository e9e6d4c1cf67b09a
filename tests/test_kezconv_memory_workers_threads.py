"""kezconv under address-space limits stepped 512 kB at a time on eight
threads (memory_steps.py), on a dataset of a reading worker for each thread
but the converter's: every limit from the least at which the first worker
starts to 16 MB past the least at which all seven do."""
import unittest

import memory_steps


class SevenWorkers(memory_steps.SteppedLimitsTest):
    def test_every_limit_where_workers_start_ends_cleanly_and_as_one_thread(self):
        self.assertEveryLimitEndsCleanly(["csv"], size=memory_steps.SEVEN_WORKERS,
                                         threads_only=True)


if __name__ == "__main__":
    unittest.main()
