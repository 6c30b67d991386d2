// One chain of snapshot writes per product: a job starts only when the one
// before it on the same product has settled, so no write of this page reads
// or saves across another.
const tails = new Map<string, Promise<unknown>>()

export function runInSnapshotQueue<T>(productId: string, job: () => Promise<T>): Promise<T> {
  const previous = tails.get(productId) ?? Promise.resolve()
  const result = previous.then(job, job)
  const tail = result.then(
    () => undefined,
    () => undefined,
  )
  tails.set(productId, tail)
  // The map forgets a product once its chain is idle.
  void tail.then(() => {
    if (tails.get(productId) === tail) tails.delete(productId)
  })
  return result
}
