"""The runs that end early of test_interrupt, with every thread the
programs may take (KEZ_THREADS=8): a clean-up signal must be handled on the
program's own thread, never on a worker, and still leave nothing staged."""
import os
import unittest

os.environ["KEZ_THREADS"] = "8"

from test_interrupt import (EndedBySignalOnAnSmbShare, FileSizeLimit,  # noqa: E402,F401
                            KezconvEndedBySignal, KezUnpackUnderNohup)

if __name__ == "__main__":
    unittest.main()
