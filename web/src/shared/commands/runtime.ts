import { call } from './bridge'
import type { FfmpegSetupProgress, RuntimeBundleProgress, RuntimeSetupState, RuntimeStatus } from './types'

export const getRuntimeStatus = () => call<RuntimeStatus>('get_runtime_status')
export const retryRuntimeStart = () => call<RuntimeStatus>('retry_runtime_start')
export const getRuntimeSetupState = () => call<RuntimeSetupState>('get_runtime_setup_state')

export function isWindowsPlatform(state: Pick<RuntimeSetupState, 'platform'>): boolean {
  return state.platform.toLowerCase().startsWith('windows')
}

export const setRuntimeSetupSkipped = async (skipped = true): Promise<void> => {
  await call('set_runtime_setup_skipped', { skipped })
}

export const startRuntimeBundleDownload = async (): Promise<void> => {
  await call('start_runtime_bundle_download')
}

export const getRuntimeBundleDownloadProgress = () => call<RuntimeBundleProgress>('get_runtime_bundle_download_progress')

export const startFfmpegWindowsBundleInstall = async (): Promise<void> => {
  await call('start_ffmpeg_windows_bundle_install')
}

export const getFfmpegWindowsSetupProgress = () => call<FfmpegSetupProgress>('get_ffmpeg_windows_setup_progress')
