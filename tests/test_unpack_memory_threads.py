"""kez_unpack unpacking thirty-two chunks of 2.1 MB under an address-space
limit, stepped from below the least limit at which one thread unpacks them
to 1 GB, at one thread and at the default count (pack_memory_steps)."""
import unittest

from pack_memory_steps import MB, SteppedLimits, thirty_two_chunks


class Unpacking(SteppedLimits):
    def test_thirty_two_chunks_unpack_at_every_limit_as_on_one_thread(self):
        source = self.write("thirty-two", thirty_two_chunks())
        self.assertEveryLimitAsOneThread(source, pack=False, top=128 * MB)


if __name__ == "__main__":
    unittest.main()
