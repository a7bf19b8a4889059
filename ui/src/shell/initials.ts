/** Badge initials: first letters of the first two words; one word gives its first two letters. */
export function initials(fullName: string | null | undefined, productName = 'Kavelo'): string {
  const words = (fullName ?? '').trim().split(/\s+/).filter((word) => word !== '');
  if (words.length === 0) return productName.charAt(0).toUpperCase();
  if (words.length === 1) return Array.from(words[0]!).slice(0, 2).join('').toUpperCase();
  return (Array.from(words[0]!)[0]! + Array.from(words[1]!)[0]!).toUpperCase();
}
