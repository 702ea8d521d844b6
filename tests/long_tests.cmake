# The longest tests with their run time in seconds (roughly, under the
# sanitizers on a busy machine), so that a parallel ctest starts them first
# even in a fresh build folder, which has no times of earlier runs yet.
# Included by ctest after the discovered tests; a name that is gone is
# passed over.
foreach(entry
    HACrmStandby.TimesOutWhenResourcesStay:150
    BootRestore.OldImagesComeBackWhereOldAndNewDoNotFitTogether:80
    UpdateRunFaults/BootPartitionFull.AtEachWrite/Restore:68
    UpdateStop.SignalEndsTheRunAtTheNextBoundary:64
    Transaction/CrashState.TheNextRunCompletesTheUpdate/Install:40
    Transaction/CrashState.TheNextRunCompletesTheUpdate/Commit:30
    UpdateRunTest.PatchFileThatIsNotARegularFileFailsBeforeTheMount:62
    UpdateRunFaults/BootPartitionFull.AtEachWrite/Install:60
    UpdateRunFaults.FullVolumeFullBootPartitionMissingDisks:46
    Rows/HACrmWaitLocalStart.Waits/Never:37
    BootJournal.RunAfterOneKilledMidInstallRepairsFromTheKeptBackup:32
    Analysis.ReportFilesInTmpAreRootsOwnAfterTheRun:31
    SourceTree.ProgramBuildsBelowFoldersNamedBenchAndTests:30
    HAUnbindRemote.Refused:27
    UpdateStop.SecondRunEndsAtOnce:27
    UpdateRunTest.VerificationRetries:26
    PatchFolderExchanged.AtEachOpenRootKeepsToItsOwnPatch:60
    ConfSwitchMarkers.ForeignEntriesAreMovedAsideForRootsOwn:26
    VaultRow.VaultThatCannotBeLoadedStaysAsItWas:25
    UpdateRunAgainstOtherUsers.APlantedMountPointOrLockSetStopsNoUpdate:23)
  string(REPLACE ":" ";" pair "${entry}")
  list(GET pair 0 name)
  list(GET pair 1 cost)
  set_tests_properties(${name} PROPERTIES COST ${cost})
endforeach()

# 2400 programs started one after the other: on a machine that starts
# processes slowly, and with everything else starting processes at the same
# time, it needs more than the usual limit.
set_tests_properties(HACrmStandby.TimesOutWhenResourcesStay PROPERTIES TIMEOUT 900)
