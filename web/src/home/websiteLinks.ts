import { websiteUrl } from '../shared/cloud/website'
import { openExternalLink } from '../shared/commands/composite'

// A page of the maker's website in the system browser. Nothing is said when
// it cannot open: the menus that offer these links stay as they are.
export function openWebsitePage(path: string): void {
  void (async () => openExternalLink(websiteUrl(path)))().catch(() => undefined)
}
