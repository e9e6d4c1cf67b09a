"""Every program that publishes, on real FUSE mounts of the file systems that
researchers write to: exFAT (no hard links, no no-replace rename, fixed
modes) and FAT through fusefat (no permissions either), each with and
without earlier outputs; and on exFAT, each run killed before each of its
steps in turn. Skipped where FUSE, loop devices or the mount helpers are
missing."""
import unittest

import publishtest
import repo_server
import test_publish_faults


class PublishingOnMounts(publishtest.PublishingChecks, publishtest.DownloadsServed):
    def test_exfat(self):
        with publishtest.exfat_mount() as directory:
            self.check_every_program(directory)

    def test_fat_through_fusefat(self):
        with publishtest.fusefat_mount() as directory:
            self.check_every_program(directory)


class KilledOnExfat(test_publish_faults.KilledBetweenSteps):
    """The kills of test_publish_faults on a real exFAT mount, which answers
    for itself: no quirk but the kill."""

    FILE_SYSTEMS = [("exfat mount", "")]

    def setUp(self):
        super().setUp()
        self._mount = publishtest.exfat_mount()
        self._mount_point = self._mount.__enter__()

    def tearDown(self):
        self._mount.__exit__(None, None, None)
        super().tearDown()

    def where(self):
        return self._mount_point


if __name__ == "__main__":
    repo_server.isolate_network()
    unittest.main()
