"""Every program that publishes, on real FUSE mounts of the file systems that
researchers write to: exFAT (no hard links, no no-replace rename, fixed
modes) and FAT through fusefat (no permissions either), each with and
without earlier outputs. Skipped where FUSE, loop devices or the mount
helpers are missing."""
import unittest

import publishtest
import repo_server


class PublishingOnMounts(publishtest.PublishingChecks, publishtest.DownloadsServed):
    def test_exfat(self):
        with publishtest.exfat_mount() as directory:
            self.check_every_program(directory)

    def test_fat_through_fusefat(self):
        with publishtest.fusefat_mount() as directory:
            self.check_every_program(directory)


if __name__ == "__main__":
    repo_server.isolate_network()
    unittest.main()
