import { ref } from 'vue';
import { gradeApi, type Grade } from '@/api/users';
import type { Option } from '@/util/describe';

const grades = ref<Grade[]>([]);

export function useGrades() {
  async function load(force = false) {
    if (grades.value.length && !force) return grades.value;
    grades.value = (await gradeApi.list()).list ?? [];
    return grades.value;
  }
  const options = (): Option[] => grades.value.map((grade) => ({ value: grade.id, label: grade.name }));
  const nameOf = (id: unknown) => grades.value.find((grade) => grade.id === Number(id))?.name ?? `等级${id}`;
  return { grades, load, options, nameOf };
}
