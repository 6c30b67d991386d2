// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { configureCloud } from './cloudRequest'
import { websiteUrl } from './website'
import { setActiveLanguage } from '../i18n/languages'
import { CLOUD, WEBSITE } from './cloudTestSupport'

// The addresses arrive with a trailing slash, which must not double up.
beforeEach(() => configureCloud({ cloudBaseUrl: CLOUD, websiteBaseUrl: `${WEBSITE}/` }))
afterEach(() => setActiveLanguage('en'))

describe('websiteUrl', () => {
  const cases: [string, string, string][] = [
    ['en', 'contact', `${WEBSITE}/contact`],
    ['en', '/help#fail', `${WEBSITE}/help#fail`],
    ['fr', 'contact', `${WEBSITE}/fr/contact`],
    ['zh-CN', '/account', `${WEBSITE}/zh-CN/account`],
  ]
  it.each(cases)('in %s, %s gives %s', (language, path, expected) => {
    setActiveLanguage(language)
    expect(websiteUrl(path)).toBe(expected)
  })
})
