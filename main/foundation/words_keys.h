// The keys of every text, their string ids and their English texts, in declaration order.
#pragma once

// X(key, "string id", "English text")
#define CORVEX_WORDS(X) \
    X(appName, "corvex.ui.app_name", "CorVex") \
    X(roleHost, "common.role.host", "Host") \
    X(roleDisplay, "common.role.display", "Display") \
    X(appTrademark, "corvex.ui.app_trademark", "CorVex™") \
    X(pausedDetail, "corvex.ui.paused_detail", "Marlowave Display is correcting this screen; these settings apply when the iMac is used on its own") \
    X(pausedUsesCalibration, "corvex.ui.paused_uses_calibration", "It uses this calibration while it streams. CorVex takes over again when it stops.") \
    X(settings, "corvex.ui.settings", "Settings") \
    X(preferences, "corvex.ui.preferences", "Preferences") \
    X(settingsMenu, "corvex.ui.settings_menu", "Settings…") \
    X(preferencesMenu, "corvex.ui.preferences_menu", "Preferences…") \
    X(statusCorrecting, "corvex.ui.status_correcting", "Correcting the edges") \
    X(statusResting, "corvex.ui.status_resting", "Resting the screen") \
    X(statusPaused, "corvex.ui.status_paused", "Paused while showing your Mac") \
    X(off, "corvex.ui.off", "Off") \
    X(careRunningOne, "corvex.ui.care_running_one", "Running now, %{count} minute left. Any key stops it.") \
    X(careRunningMany, "corvex.ui.care_running_many", "Running now, %{count} minutes left. Any key stops it.") \
    X(careNext, "corvex.ui.care_next", "Next after %{count} minutes away.") \
    X(careIdle, "corvex.ui.care_idle", "Fades ghosting after long sessions.") \
    X(calibrateAgainMenu, "corvex.ui.calibrate_again_menu", "Calibrate Again…") \
    X(calibrateMenu, "corvex.ui.calibrate_menu", "Calibrate…") \
    X(careTitle, "corvex.ui.care_title", "Rest the screen when you’re away") \
    X(correctEdges, "corvex.ui.correct_edges", "Correct the edges") \
    X(fineTuneMenu, "corvex.ui.fine_tune_menu", "Fine-tune…") \
    X(quit, "corvex.ui.quit", "Quit CorVex") \
    X(receiverCorrecting, "corvex.ui.receiver_correcting", "Marlowave Display is correcting the edges") \
    X(calibratedDate, "corvex.ui.calibrated_date", "Calibrated %{date}") \
    X(calibrated, "corvex.ui.calibrated", "Calibrated") \
    X(notCalibrated, "corvex.ui.not_calibrated", "Not calibrated yet") \
    X(firstRunExplains, "corvex.ui.first_run_explains", "Even out the pink edges") \
    X(firstRunHow, "corvex.ui.first_run_how", "A rough correction is on from now. Three photos of the screen make it exact.") \
    X(firstRunWithDisplay, "corvex.ui.first_run_with_display", "Marlowave evens them out while the iMac shows your Mac. Three photos of the screen make it exact. After the photos, this iMac’s own desktop can be corrected too.") \
    X(termsLine, "corvex.ui.terms_line", "By continuing, you agree to CorVex’s %{terms} and acknowledge its %{privacy}.") \
    X(termsLink, "corvex.ui.terms_link", "terms of service") \
    X(privacyLink, "corvex.ui.privacy_link", "privacy policy") \
    X(termsChangedTitle, "corvex.ui.terms_changed_title", "The terms of service have changed") \
    X(termsAgreeUpdated, "corvex.ui.terms_agree_updated", "I agree to the updated %{terms}") \
    X(termsQuit, "corvex.ui.terms_quit", "Quit") \
    X(termsContinue, "corvex.ui.terms_continue", "Continue") \
    X(livesInMenuBar, "corvex.ui.lives_in_menu_bar", "CorVex lives in the menu bar") \
    X(livesInMenuBarBody, "corvex.ui.lives_in_menu_bar_body", "Click its icon to turn it off, calibrate again or rest the screen.") \
    X(back, "corvex.ui.back", "Back") \
    X(notNow, "corvex.ui.not_now", "Later") \
    X(updateAvailableTitle, "corvex.update.available_title", "CorVex %{version} is available") \
    X(updateAvailableBody, "corvex.update.available_body", "You have version %{current}. Installing takes a moment, then CorVex opens again.") \
    X(updateAvailableBodyDownload, "corvex.update.available_body_download", "You have version %{current}. Download the new version from %{website}.") \
    X(updateInstall, "corvex.update.install", "Install Update") \
    X(updateDownload, "corvex.update.download", "Download…") \
    X(updateNotInstalledTitle, "corvex.update.not_installed_title", "The update couldn’t be installed") \
    X(updateNotInstalledBody, "corvex.update.not_installed_body", "Download CorVex %{version} from %{website} instead.") \
    X(general, "corvex.ui.general", "General") \
    X(fineTune, "corvex.ui.fine_tune", "Fine-tune") \
    X(login, "corvex.ui.login", "Open CorVex at login") \
    X(careHelp, "corvex.ui.care_help", "After 10 minutes away, and at most once every 30 minutes of use, the panel cycles through full colours with the backlight down, which helps fade ghosting. Any key or click stops it.") \
    X(screenRestLabel, "corvex.ui.screen_rest_label", "Screen rest") \
    X(white, "corvex.ui.white", "White") \
    X(grey, "corvex.ui.grey", "Grey") \
    X(black, "corvex.ui.black", "Black") \
    X(reset, "corvex.ui.reset", "Reset to Defaults") \
    X(calibrationLabel, "corvex.ui.calibration_label", "Calibration") \
    X(testScreenLabel, "corvex.ui.test_screen_label", "Test screen") \
    X(edgesLabel, "corvex.ui.edges_label", "Edges") \
    X(colourLabel, "corvex.ui.colour_label", "Colour") \
    X(calibratedControlsDate, "corvex.ui.calibrated_controls_date", "Calibrated on %{date}. These start from that result.") \
    X(calibratedControls, "corvex.ui.calibrated_controls", "Calibrated. These start from that result.") \
    X(roughControls, "corvex.ui.rough_controls", "Not calibrated yet. These set the rough correction.") \
    X(takePhoto, "corvex.ui.take_photo", "Take Photo with iPhone") \
    X(chooseAPhoto, "corvex.ui.choose_a_photo", "Choose a Photo…") \
    X(choosePhoto, "corvex.ui.choose_photo", "Choose the photo of the screen") \
    X(measure, "corvex.ui.measure", "Measure") \
    X(calibrateAccessibility, "corvex.ui.calibrate_accessibility", "Calibrate CorVex") \
    X(cancel, "corvex.ui.cancel", "Cancel") \
    X(calibrate, "corvex.ui.calibrate", "Calibrate") \
    X(introTitle, "corvex.ui.intro_title", "Let’s measure the pink") \
    X(introBody, "corvex.ui.intro_body", "You’ll take two photos of this screen, then one more to check the result. It takes about a minute. Let the iMac warm up for 20 minutes first, dim the room, and sit where you usually sit.") \
    X(introAirDrop, "corvex.ui.intro_air_drop", "AirDrop each photo to this Mac: CorVex picks it up by itself.") \
    X(start, "corvex.ui.start", "Start") \
    X(photoProgress, "corvex.ui.photo_progress", "Photo %{count} of 3") \
    X(measuring, "corvex.ui.measuring", "Measuring…") \
    X(measuringBody, "corvex.ui.measuring_body", "Comparing every part of the screen with the middle.") \
    X(applyingStep, "corvex.ui.applying_step", "Working it out") \
    X(applyingTitle, "corvex.ui.applying_title", "Applying the correction") \
    X(applyingBody, "corvex.ui.applying_body", "Watch the edges. The pink fades over a second so you can see what changed.") \
    X(retryTitle, "corvex.ui.retry_title", "Let’s try that one again") \
    X(done, "corvex.ui.done", "Done") \
    X(matchedTitle, "corvex.ui.matched_title", "The edges match the middle") \
    X(matchedBody, "corvex.ui.matched_body", "What’s left is under %{percent} anywhere on the screen.") \
    X(betterTitle, "corvex.ui.better_title", "Much better") \
    X(betterBody, "corvex.ui.better_body", "There’s still about %{percent} at the worst spots. Calibrate again to take another pass: it starts from the correction you’re seeing now.") \
    X(calibrateAgain, "corvex.ui.calibrate_again", "Calibrate Again") \
    X(nextTime, "corvex.ui.next_time", "For next time: %{issues}") \
    X(photoWhite, "corvex.ui.photo_white", "Photo 1 of 3 · White") \
    X(photoWhiteTitle, "corvex.ui.photo_white_title", "Take a photo of this screen") \
    X(photoWhiteBody, "corvex.ui.photo_white_body", "Fill the frame with the whole screen and hold the phone level. AirDrop the photo to this iMac, then choose it here.") \
    X(photoWhiteBodyIPhone, "corvex.ui.photo_white_body_iphone", "Fill the frame with the whole screen and hold the phone level.") \
    X(photoGrey, "corvex.ui.photo_grey", "Photo 2 of 3 · Grey") \
    X(photoGreyTitle, "corvex.ui.photo_grey_title", "Same again, on grey") \
    X(photoGreyBody, "corvex.ui.photo_grey_body", "Same spot, same framing. Grey shows the tint without the camera running out of brightness.") \
    X(photoCheck, "corvex.ui.photo_check", "Photo 3 of 3 · Check") \
    X(photoCheckTitle, "corvex.ui.photo_check_title", "One more, to check") \
    X(photoCheckBody, "corvex.ui.photo_check_body", "Same spot again. This photo measures what’s left with the correction on.") \
    X(useAirDrop, "corvex.ui.use_air_drop", "Use AirDrop") \
    X(airDropHelp, "corvex.ui.air_drop_help", "Take it with any phone and AirDrop it to this Mac: CorVex picks it up by itself.") \
    X(airDropLegacyHelp, "corvex.ui.air_drop_legacy_help", "Take it with your phone and AirDrop it to this Mac: CorVex picks it up by itself. Or click the screen to choose a photo.") \
    X(bandHelp, "corvex.ui.band_help", "How far in from this edge the hand-set correction reaches, as a share of screen height") \
    X(top, "corvex.ui.top", "Top") \
    X(bottom, "corvex.ui.bottom", "Bottom") \
    X(left, "corvex.ui.left", "Left") \
    X(right, "corvex.ui.right", "Right") \
    X(lessRed, "corvex.ui.less_red", "Less red") \
    X(lessRedHelp, "corvex.ui.less_red_help", "Raise it if the edges look warm pink") \
    X(lessBlue, "corvex.ui.less_blue", "Less blue") \
    X(lessBlueHelp, "corvex.ui.less_blue_help", "Raise it if the edges look purple") \
    X(falloff, "corvex.ui.falloff", "Falloff") \
    X(falloffHelp, "corvex.ui.falloff_help", "Low fades gently across the band; high keeps it close to the edge") \
    X(turnOff, "corvex.ui.turn_off", "Turn CorVex Off") \
    X(turnOn, "corvex.ui.turn_on", "Turn CorVex On") \
    X(about, "corvex.ui.about", "About CorVex") \
    X(versionLine, "corvex.ui.version_line", "Version %{version} (%{build})") \
    X(website, "corvex.ui.website", "Website") \
    X(acknowledgements, "corvex.ui.acknowledgements", "Acknowledgements") \
    X(copyright, "corvex.ui.copyright", "© 2026 Marlowave") \
    X(licenceAgreement, "corvex.ui.licence_agreement", "Licence Agreement") \
    X(residual, "corvex.ui.residual", "Within %{percent}% of the middle") \
    X(correctionRedBlue, "corvex.ui.correction_red_blue", "Up to %{red}% less red, %{blue}% less blue") \
    X(correctionRed, "corvex.ui.correction_red", "Up to %{red}% less red") \
    X(unreadableFile, "corvex.ui.unreadable_file", "That file isn’t a photo this Mac can read.") \
    X(unreadablePhoto, "corvex.ui.unreadable_photo", "That photo couldn’t be read.") \
    X(legacyScreenNotFound, "corvex.ui.legacy_screen_not_found", "Couldn’t find the screen in that photo. Take it straight on, with the whole white screen and some of the black border in the frame.") \
    X(legacyScreenShape, "corvex.ui.legacy_screen_shape", "Couldn’t make out the screen’s shape in that photo.") \
    X(legacyTooDark, "corvex.ui.legacy_too_dark", "Part of the screen is too dark in that photo. Photograph the white test screen.") \
    X(issueScreenNotFound, "corvex.ui.issue_screen_not_found", "We couldn’t find the screen in this photo. Take it straight on, with the whole screen in the photo and a little of its black border showing all round.") \
    X(issueScreenCutOff, "corvex.ui.issue_screen_cut_off", "Part of the screen is cut off. Step back a little so the whole screen, and a bit of its black border, fits in the photo.") \
    X(issueTooAngled, "corvex.ui.issue_too_angled", "This photo was taken from too far to one side, or from too high or low. Take it from where you sit, facing the middle of the screen.") \
    X(issueTooSmall, "corvex.ui.issue_too_small", "The screen is too small in this photo. Move closer until it fills most of the photo.") \
    X(issueTooBlurry, "corvex.ui.issue_too_blurry", "This photo is a little blurry. Hold the phone steady, tap the screen on your phone to focus, and take it again.") \
    X(issueTooDark, "corvex.ui.issue_too_dark", "This photo is too dark to measure. Turn the iMac’s brightness up, keep bright windows and lamps out of the photo, and take it again.") \
    X(issueClipped, "corvex.ui.issue_clipped", "Parts of the screen came out too bright for your phone’s camera. Tap the screen on your phone, drag the sun icon down a little, and take it again.") \
    X(issueGlare, "corvex.ui.issue_glare", "There’s a reflection on the screen. Turn off or dim the lights behind you, or close the blinds, and take it again.") \
    X(issueMoire, "corvex.ui.issue_moire", "There’s a faint ripple pattern in this photo. It’s usable, but stepping a little closer or further away usually gets rid of it.") \
    X(issueNotTheTestScreen, "corvex.ui.issue_not_the_test_screen", "This doesn’t look like the test screen. Make sure the test screen fills the whole display, with nothing in front of it, and try again.") \
    X(unaffectedDisplay, "corvex.display.unaffected", "This Mac’s display doesn’t have the pink-edge defect CorVex corrects.") \
    X(correctionOff, "corvex.calibration.off", "Correction is off.") \
    X(roughCorrectionOn, "corvex.calibration.rough_on", "A rough correction is on. Three photos of the screen make it exact.") \
    X(updateReadyTitle, "corvex.ui.update_ready_title", "CorVex %{version} is ready") \
    X(updateReadyDetail, "corvex.ui.update_ready_detail", "The edges show for a moment while CorVex restarts.") \
    X(installAndRelaunch, "corvex.ui.install_and_relaunch", "Install and Relaunch") \
    X(updatesLabel, "corvex.ui.updates_label", "Updates") \
    X(updatesAutomatic, "corvex.ui.updates_automatic", "Check for updates automatically") \
    X(updatesVersion, "corvex.ui.updates_version", "CorVex %{version}") \
    X(updatesCheckedToday, "corvex.ui.updates_checked_today", "Last checked today at %{time}") \
    X(updatesCheckedOn, "corvex.ui.updates_checked_on", "Last checked %{date} at %{time}") \
    X(updatesCheckNow, "corvex.ui.updates_check_now", "Check Now") \
    X(captureTitle, "corvex.capture.title", "Let CorVex read the screen") \
    X(captureBody, "corvex.capture.body", "To correct the edges without greying black, CorVex reads what’s on this iMac’s screen.") \
    X(capturePrivate, "corvex.capture.private", "Nothing is recorded or saved, and nothing leaves this iMac.") \
    X(captureNotNow, "corvex.capture.not_now", "Not Now") \
    X(captureOpenSystemPreferences, "corvex.capture.open_system_preferences", "Open System Preferences") \
    X(captureOpenSystemSettings, "corvex.capture.open_system_settings", "Open System Settings")
