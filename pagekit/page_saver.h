// SPDX-License-Identifier: MIT
// Saving the pages of a run: each is written complete beside its name when
// it is saved; the waiting pages are put on the disk together and moved over
// their pages in order when the run finishes (or when the waiting grows
// large, or the process has no file handle left), and then the directory's
// names. Where the file system keeps a journal, a slow stick is thus waited
// for twice a batch, not once a page: for slidechain's 100 pages, one
// syncfs (the data) and one fsync (the directory) on ext4, XFS and btrfs.
// Elsewhere it is waited for once a page all the same: without a journal
// (ext2, ext4 made without one), 101 fsync (each page's inode once it is
// named, and the directory) and 2 syncfs (the data, and after the names the
// bitmaps that mark their blocks taken); through a FUSE driver (exFAT, NTFS,
// FAT), 100 fdatasync and one fsync; on Windows, one flush of each page's
// new file. The steps are platform.h's.
//
// What a save leaves, by the path it takes and how the run ends:
//
// | path           | a failure      | an interrupt   | a kill         | a power cut    |
// |----------------|----------------|----------------|----------------|----------------|
// | beside, moved  | the pages      | the pages      | as an          | each page the  |
// | over (the      | before the     | moved so far   | interrupt, and | earlier or the |
// | usual)         | failing one    | new, the rest  | temporary      | new one,       |
// |                | new, but those | earlier, each  | files, which   | whole; the new |
// |                | of a batch     | whole; no      | the next run   | one once the   |
// |                | whose flush    | temporary file | removes: at    | run has ended  |
// |                | the disk       |                | most one where | with exit 0,   |
// |                | refused; the   |                | the file       | which a flush  |
// |                | rest earlier,  |                | system has     | the disk       |
// |                | each whole; no |                | unnamed files, | refused (the   |
// |                | temporary file |                | one per        | pages' or      |
// |                |                |                | waiting page   | their names')  |
// |                |                |                | on Linux       | never is; on   |
// |                |                |                | without them   | FAT, exFAT and |
// |                |                |                | (FAT, exFAT);  | NTFS (Linux),  |
// |                |                |                | on Windows at  | not in a move  |
// |                |                |                | most one,      |                |
// |                |                |                | hidden: the    |                |
// |                |                |                | new file whose |                |
// |                |                |                | deletion is    |                |
// |                |                |                | taken off for  |                |
// |                |                |                | its move, or,  |                |
// |                |                |                | where the      |                |
// |                |                |                | system cannot  |                |
// |                |                |                | delete a new   |                |
// |                |                |                | file from its  |                |
// |                |                |                | first moment   |                |
// |                |                |                | (before 10     |                |
// |                |                |                | 1809, Wine 8), |                |
// |                |                |                | one just made; |                |
// |                |                |                | there the page |                |
// |                |                |                | just moved may |                |
// |                |                |                | stay hidden    |                |
// |                |                |                | until a run    |                |
// |                |                |                | saves it again |                |
// | in place       | a page that    | the new page   | the page may   | the page may   |
// | (Linux: the    | does not fit:  | or the earlier | be partly      | be partly      |
// | directory      | the earlier    | one, whole     | overwritten    | overwritten;   |
// | refuses new    | one as it was, |                |                | the new one,   |
// | names or the   | nothing        |                |                | whole, once    |
// | move)          | reserved for   |                |                | the run has    |
// |                | it kept; an    |                |                | ended with     |
// |                | I/O error      |                |                | exit 0         |
// |                | midway: partly |                |                |                |
// |                | overwritten    |                |                |                |
// | a new page in  | no page, or an | no page, or    | no page, or a  | no page, or    |
// | an append-only | empty one      | the new one,   | partial one    | the new one,   |
// | directory      |                | whole          |                | whole; the new |
// | (Linux)        |                |                |                | one once the   |
// |                |                |                |                | run has ended  |
// |                |                |                |                | with exit 0    |
//
// A power cut leaves the temporary files that a kill at that moment would,
// and on Windows every new file not yet in place, whose deletion on close a
// power cut never comes to: hidden, for the next run to remove.
//
// On Linux a move on FAT, exFAT or NTFS is no guard against a power cut:
// the driver takes the name from the earlier page before it gives it to the
// new one, and a cut between those writes leaves no page under the name.
// Measured by replaying the driver's writes of one move one at a time:
// exfat-fuse 1.3.0 removes the earlier page's entry, then the new file's,
// then writes the page's anew (three writes of the directory: the new page
// whole under its hidden name, or under none, and the earlier one lost);
// ntfs-3g 2022.10 first names the earlier page tm.htm.ntfs-3g-0000000001,
// and five of the move's writes pass between tm.htm leaving it and coming
// to the new page. The kernel's own FAT and exFAT drivers were not measured
// (this machine's kernel has neither). Through fusefat a directory reaches
// the disk only when the stick is unmounted: until then a cut leaves the
// earlier pages, exit 0 or not.
//
// A new page has the mode or marks of any new file; a read-only earlier page
// is replaced all the same, and a link is replaced, never written through.
// A temporary file is hidden beside its page and named for it and its run
// (.tm.htm.<process>-<number>.tmp); the clean-up removes no other file. It
// lives while its run holds it locked, which a run in another PID namespace
// sees; the clean-up removes only those no run holds.
// On a share, or any folder that a daemon or another machine serves (SMB,
// NFS, 9P, a FUSE view such as smbnetfs, sshfs or bindfs; not a FUSE driver
// of a device here, as exFAT's), a lock may hold on one machine or view
// alone, and the server may refuse to move or remove a file open anywhere:
// there a new file is closed before its move (its data on the disk first,
// as everywhere), a refused move (which a client may begin by removing the
// earlier page) is tried again for a few seconds while the new file is
// there, and a temporary file is a live run's until an hour after it
// was last written, so that a killed run's are removed by the first run an
// hour later, not the next one. A rewrite in place there, which runs
// through other views or machines may cross, is read back from the server
// once it is flushed and written again where it was crossed, three times at
// most, so that a run ends exit 0 only with its whole page there; a page
// that stays crossed raises EFCreateError (busy), and one that cannot be
// read back is not rewritten. The table holds there as it stands
// otherwise. Where every file shows one owner, the mount's (FAT, exFAT, a
// FUSE driver of a device here: a stick mounted for every user), the
// clean-up goes by the name and the liveness alone, not by the owner shown.
// Through a client that removes the page before it asks for the move and
// whose server then refuses it (smbnetfs under Wine, which moves only a
// file it holds open), a refused move over a name left free is finished by
// writing the new file's bytes under that name, created new and flushed:
// there a kill or a power cut during that write leaves no page or a part
// of the new one, which the next run replaces.
// On Windows a page held open for a moment by another program is waited
// for, about a second at most, its marks and the new file's deletion on
// close kept as they were between the attempts. There a new file is hidden
// until it is in place, where it takes a new page's marks, and the
// system's to delete at every moment but that of its move: from the moment
// it is made where the system can take that deletion off for the move
// (Windows 10 1809 and later, Wine 10), else once it is claimed.
//
// The cases that show each cell (tests/), each checked to exist by
// tests/contract_cases_test.sh:
// - beside, a failure: SlidechainTest.AFailureMidChainKeepsWhatCameBeforeAndAfter,
//   FaultTest.FailuresWhileSavingKeepTheEarlierPageAndLeaveNothingElse,
//   FaultTest.ABatchWhoseFlushFailsKeepsEveryEarlierSlide,
//   FaultTest.ADirectoryFlushThatFailsIsAWriteError,
//   SlidechainTest.FewFileHandlesStillMakeEveryPage
// - beside, an interrupt:
//   GridpageFailureTest.AnInterruptedSaveLeavesTheEarlierPageAndNothingElse,
//   SlidechainTest.AnInterruptWhileThePagesAreMovedKeepsTheMovedOnesNewAndTheRestEarlier
// - beside, a kill: SavingTest.AKillAtAnyMomentLeavesOnlyThePageOnceTheNextRunHasBeen,
//   SavingTest.ATemporaryFileThatAKilledRunLeftIsRemovedByTheNextRun,
//   SavingTest.AKilledRunsTemporaryOnAStickForEveryUserIsRemovedByTheNextRun,
//   KilledRunTest.AKilledWindowsRunLeavesTheEarlierPageAndNothingElse,
//   WindowsKill.AKillAtEachStepOfASaveLeavesWhatTheReadmeSays,
//   WindowsKill.AKillAsASlideTakesItsPlaceLeavesNoTemporaryOfTheBatch,
//   SavingTest.RemovesOnlyTheTemporaryFilesOfRunsThatNoLongerLive,
//   SavingTest.ATemporaryFileHeldByALiveRunSurvivesTheCleanUp,
//   SavingTest.ARunInAnotherPidNamespaceLeavesALiveRunsTemporaryAlone
// - beside, on a share (Samba through two smbnetfs mounts): ShareTest.*, a
//   failure, a kill (a live run's temporary and old ones) and two PCs at
//   once; tests/linux/share_two_pcs.sh for two hundred rounds
// - in place, crossed through another view (bindfs, sshfs): TwoViewsTest.*
// - beside, a power cut: PowerCutTest.*, SlowDevicePowerCutTest.*,
//   EveryFileSystemTest.APowerCutJustAfterARunShowsItsNewPages
// - beside and in place, a page beyond a block quota: QuotaTest.*
// - beside, on a share's drive letter under Wine: WineShareTest.*
// - in place, a failure:
//   UnwritableDirectoryTest.APageThatDoesNotFitIsRefusedInPlaceKeepingTheEarlierPage,
//   UnwritableDirectoryTest.APageThatDoesNotFitIsRefusedWhereNoReservationHolds,
//   GridpageFailureTest.APageSharingItsBlocksIsRewrittenOnlyWhereTheyCanBeItsOwn,
//   GridpageFailureTest.ABtrfsQuotaTooSmallForTheRewriteKeepsTheEarlierPage,
//   FaultTest.ACloseThatFailsAfterWritingInPlaceIsReported
// - in place, an interrupt:
//   UnwritableDirectoryTest.AnInterruptDuringARewriteInPlaceLeavesOnePageWhole
// - in place, a power cut; a new page in an append-only directory, a power
//   cut: SavingTest.APowerCutJustAfterARewriteInPlaceShowsTheNewPage
// - a new page in an append-only directory, a failure:
//   FaultTest.AFailedNewPageInAnAppendOnlyDirectoryIsNoneOrEmpty; an interrupt:
//   FaultTest.AnInterruptWhileANewPageTakesItsNameInAnAppendOnlyDirectoryWaitsForItWhole
// - a kill in place or in an append-only directory, and a power cut during
//   a move on FAT, exFAT or NTFS, promise nothing a case could show; the
//   flushes counted above, by hand (strace -c), on loop images.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "page_lines.h"
#include "platform.h"

namespace pagekit {

class PageSaver {
 public:
  PageSaver();
  // Finishes what still waits, quietly: only a failure on its way past (a
  // page that could not be built) leaves any, and the pages before the
  // failing one are then new, as after a page that fails to save.
  ~PageSaver();
  PageSaver(const PageSaver&) = delete;
  PageSaver& operator=(const PageSaver&) = delete;

  // Writes lines, or page as it is made, as the new file for fileName (a
  // bare name is in the current directory). A page that cannot be saved
  // raises EFCreateError or EWriteError once the pages saved before it are
  // in place; one that cannot fit, before any of it is written.
  void Save(const PageLines& lines, std::string_view fileName);
  void Save(const Page& page, std::string_view fileName);
  // Puts every waiting page on the disk and in place. Where the disk refuses
  // their data (EWriteError) the waiting pages keep their earlier files;
  // where it refuses their names, the pages are in place but the run says
  // so (EWriteError), since a power cut may yet bring the earlier ones back.
  void Finish();

 private:
  // The directory that page is saved in, opened the first time, when what
  // earlier runs left there is removed.
  const platform::Directory& DirectoryOf(const std::string& page);
  void SaveBytes(const std::string& page, const platform::PageBytes& bytes);
  void MoveOver(platform::NewFile& file);
  static void RemoveStaleTemporaries(const platform::Directory& directory);
  // Discards the waiting pages from first on, and forgets every one.
  void DiscardWaitingFrom(std::size_t first);
  void FinishQuietly() noexcept;

  std::vector<std::unique_ptr<platform::Directory>> directories_;
  std::vector<platform::NewFile> waiting_;
  std::size_t waitingBytes_ = 0;
};

// Writes lines, or page as it is made, to the file fileName in the current
// directory, replacing any earlier file of that name, on the disk when it
// returns, as the table above says. Raises EFCreateError or EWriteError; a
// page that cannot fit raises EWriteError before any of it is written.
void SavePage(const PageLines& lines, std::string_view fileName);
void SavePage(const Page& page, std::string_view fileName);

}  // namespace pagekit
