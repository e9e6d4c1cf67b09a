"""kez_unpack packing under an address-space limit, stepped from below the
least limit at which one thread packs to 1 GB, at one thread and at the
default count (pack_memory_steps)."""
import unittest

import pack_layout
from pack_memory_steps import MB, SteppedLimits


class Packing(SteppedLimits):
    def test_three_chunks_pack_at_every_limit_as_on_one_thread(self):
        # Two chunks of 10,000,000 bytes and one of a byte.
        source = self.write("plain", pack_layout.dataset_text(20_000_001, seed=34))
        self.assertEveryLimitAsOneThread(source, pack=True, top=160 * MB)


if __name__ == "__main__":
    unittest.main()
