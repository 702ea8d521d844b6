# The longest tests with their run time in seconds (roughly, under the
# sanitizers on a busy machine), so that a parallel ctest starts them first
# even in a fresh build folder, which has no times of earlier runs yet.
# Included by ctest after the discovered tests; a name that is gone is
# passed over.
foreach(entry
    UpdateRunFaults.EveryOutsideCallFailingWithStatus1:240
    UpdateRunFaults.EveryOutsideCallKilledBySignal:240
    HACrmStandby.TimesOutWhenResourcesStay:150
    UpdateStop.SignalEndsTheRunAtTheNextBoundary:65
    UpdateRun.PatchFileThatIsNotARegularFileFailsBeforeTheMount:65
    UpdateRunFaults.FullVolumeFullBootPartitionMissingDisks:45
    UpdateRun.VerificationRetries:25
    HaPreHooks.LayoutRoleAndStatusDecideWhichHookActs:21
    UpdateRun.WholeUpdateStagesTheSystemAndRenewsTheBootImages:21
    DiskCompatLookup.ModelAndFirmwareEntries:19
    UpdateRun.BootStepFailuresWithoutRollback:19
    Staging.ChecksumLineIsVerified:18
    BootInstall.CopiesRemovesAndCollectsLines:17)
  string(REPLACE ":" ";" pair "${entry}")
  list(GET pair 0 name)
  list(GET pair 1 cost)
  set_tests_properties(${name} PROPERTIES COST ${cost})
endforeach()
