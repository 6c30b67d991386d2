import { useEffect, useState, type ImgHTMLAttributes } from 'react'
import { useTranslation } from 'react-i18next'

// The page's pictures by file name; a language may have its own variant,
// named with "-" and the language code before the extension.
const PICTURES = import.meta.glob('../../assets/pictures/*', { eager: true, query: '?url', import: 'default' }) as Record<
  string,
  string
>

const BY_NAME: Record<string, string> = Object.fromEntries(
  Object.entries(PICTURES).map(([path, url]) => [path.slice(path.lastIndexOf('/') + 1), url]),
)

export function localizedName(name: string, language: string): string {
  const dot = name.lastIndexOf('.')
  return dot < 0 ? `${name}-${language}` : `${name.slice(0, dot)}-${language}${name.slice(dot)}`
}

export function pictureFor(name: string, language: string, pictures: Record<string, string> = BY_NAME) {
  return pictures[localizedName(name, language)] ?? pictures[name]
}

type Props = Omit<ImgHTMLAttributes<HTMLImageElement>, 'src'> & { name: string }

export function LocalizedImage({ name, onError, ...rest }: Props) {
  const { i18n } = useTranslation()
  const [useBase, setUseBase] = useState(false)
  useEffect(() => setUseBase(false), [i18n.language, name])
  const localized = BY_NAME[localizedName(name, i18n.language)]
  const source = !useBase && localized ? localized : BY_NAME[name]
  return (
    <img
      {...rest}
      src={source}
      onError={(event) => {
        if (!useBase && localized) setUseBase(true)
        else onError?.(event)
      }}
    />
  )
}
