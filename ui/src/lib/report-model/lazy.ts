// Fields made the first time they are read, then kept: what no view in front of the producer reads
// costs nothing until one does, and reads the same as if it had been built at once.

type Makers<T> = { [K in keyof T]?: () => T[K] };

export function lazily<T extends object>(target: T, makers: Makers<T>): T {
  for (const key of Object.keys(makers) as (keyof T)[]) {
    const make = makers[key]!;
    const keep = (value: T[typeof key]) => Object.defineProperty(target, key, { value, enumerable: true, writable: true, configurable: true });
    Object.defineProperty(target, key, {
      enumerable: true,
      configurable: true,
      get() {
        const value = make();
        keep(value);
        return value;
      },
      set: keep,
    });
  }
  return target;
}
