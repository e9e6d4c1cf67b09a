"""kez_unpack unpacking thirteen chunks of mixed sizes, from a kilobyte to
8 MB, some of which do not compress, under an address-space limit, stepped
from below the least limit at which one thread unpacks them to 1 GB, at one
thread and at the default count (pack_memory_steps)."""
import unittest

from pack_memory_steps import MB, SteppedLimits, mixed_chunks


class Unpacking(SteppedLimits):
    def test_chunks_of_mixed_sizes_unpack_at_every_limit_as_on_one_thread(self):
        source = self.write("mixed", mixed_chunks())
        self.assertEveryLimitAsOneThread(source, pack=False, top=128 * MB)


if __name__ == "__main__":
    unittest.main()
