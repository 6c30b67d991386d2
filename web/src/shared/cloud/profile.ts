import { cloudRequest } from './cloudRequest'
import type { AuthSession, UserPoints } from './session'

export interface UserProfile {
  userId?: string
  account?: string
  nickname?: string
  avatarUrl?: string
  phone?: string
  level?: unknown
  pointsBalance?: number
  points?: UserPoints
  membership?: Record<string, unknown>
}

export const bearer = (accessToken: string) => ({ Authorization: `Bearer ${accessToken}` })

export function getProfile(accessToken: string, signal?: AbortSignal): Promise<UserProfile> {
  return cloudRequest<UserProfile>('/users/me', { headers: bearer(accessToken), signal })
}

// Exactly the fields a profile refresh merges into the session.
export function profileFields(profile: UserProfile): Partial<AuthSession> {
  const { userId, account, nickname, avatarUrl, phone, level, pointsBalance, points, membership } = profile
  return { userId, account, nickname, avatarUrl, phone, level, pointsBalance, points, membership }
}
